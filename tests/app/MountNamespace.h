// A mount namespace of the test program's own, so that a test can mount and bind
// (a trusted certificate folder, a full or read-only file system) without touching the
// machine: every mount ends with the test program. Making one needs root; without it the
// tests that need it fail with the reason, they never skip.
#pragma once

#include <string>

namespace IxaAppTest
{

// Gives this process a mount namespace of its own with private mounts (as unshare -m).
// Call it first in main, before any thread starts: threads started later share the
// namespace. Returns an empty text, or why it could not; the tests that need the
// namespace then fail with that text.
std::string enterPrivateMountNamespace();
// Empty once enterPrivateMountNamespace() succeeded, else why this process has no
// namespace of its own.
std::string mountNamespaceProblem();

} // namespace IxaAppTest
