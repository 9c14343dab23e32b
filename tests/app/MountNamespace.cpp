/*
 * Keeps one process-wide reason text: enterPrivateMountNamespace sets it to empty on success or to
 * its first failed check, and mountNamespaceProblem returns it.
 */
#include "MountNamespace.h"

#include "AppTestSupport.h"
#include "ProcessStatus.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace IxaAppTest
{
namespace
{
std::string& namespaceProblem()
{
    // Holds until enterPrivateMountNamespace runs, so a missing call is reported as the problem.
    static std::string problem = "enterPrivateMountNamespace() was not called first in the test's main";
    return problem;
}
} // namespace

std::string enterPrivateMountNamespace()
{
    auto& problem = namespaceProblem();

    // The checks stop at the first failure. Making every mount private recursively keeps later
    // mounts in this namespace from propagating to the host.
    if (geteuid() != 0)
        problem = "this test must run as root: it mounts in a mount namespace of its own (unshare -m), "
                  "and only root may make one";
    else if (IxaTest::processStatusValue("Threads") != 1)
        problem = "enterPrivateMountNamespace() was called after threads had started";
    else if (unshare(CLONE_NEWNS) != 0)
        problem = "unshare(CLONE_NEWNS) failed: " + std::string(std::strerror(errno));
    else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        problem = "making the mounts private failed: " + std::string(std::strerror(errno));
    else
        problem.clear();

    return problem;
}

std::string mountNamespaceProblem()
{
    return namespaceProblem();
}

} // namespace IxaAppTest
