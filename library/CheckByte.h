// The check byte that closes every bus frame, also continued over the image data of
// speaker firmware uploads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace IxaAudio
{

// An 8-bit shift register: each bit of each byte, least significant first, is shifted
// in at the bottom, and the register is XORed with 0x07 whenever a 1 falls out of the
// top. No final XOR. Pass a previous result as start to continue over more data.
uint8_t checkByte(const uint8_t* data, size_t size, uint8_t start = 0xFF);

} // namespace IxaAudio
