// Loopback ports where no HTTPS server answers, for the report's failure cases.
#pragma once

namespace IxaAppTest
{

// A port on 127.0.0.1 that is bound, so nobody else takes it, and either refuses every
// connection (not listening) or takes every connection and never says a word (listening,
// never accepting: the system completes the handshake on its own).
class LoopbackPort
{
public:
    enum class Kind
    {
        refusing,
        silent
    };

    // Throws std::runtime_error when no port can be had.
    explicit LoopbackPort(Kind kind);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return number; }

private:
    int fd = -1;
    int number = 0;
};

} // namespace IxaAppTest
