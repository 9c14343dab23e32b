// A real HTTPS server on loopback for the report tests, with certificates from a test
// authority that only the test trusts.
//
// libcurl (GnuTLS) trusts what lies in /etc/ssl/certs and ignores environment overrides,
// so the test authority is bound over that folder inside a mount namespace of the test's
// own, which ends with the test; the machine is not touched. That takes root: without it
// the test fails with the reason, it never skips.
//
// In-process (the code under test runs in the test program), with MountNamespaceTestMain.cpp
// as the test's main, or enterPrivateMountNamespace() called first in a main of its own:
//
//     IxaAppTest::TestCertificates certificates;
//     IxaAppTest::HttpsTestServer server(certificates, { { "/SendReport.php", { 200, "success", {} } } });
//     IxaAppTest::TestAuthorityTrust trust(certificates);   // throws the reason when it cannot
//     ... post to server.address("/SendReport.php?") ...
//     server.requests()                  // what arrived: method, path, headers, body
//     server.settledConnectionCount()    // 0 when nothing even connected
//
// A program run from the test (the real program, for instance) gets the same trust from
// the wrapper script, in a namespace of its own; the test itself needs none:
//
//     RunningProgram program(trustingTestAuthority(certificates, { programPath }), environment, output);
#pragma once

#include "MountNamespace.h"
#include "TemporaryFolder.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace IxaAppTest
{

class RunningProgram;
using IxaTest::TemporaryFolder;

// Made with openssl in a temporary folder: a test authority, a server certificate it signs
// for 127.0.0.1 and localhost, and one for the same names from an authority nobody trusts.
// Throws std::runtime_error when openssl fails.
class TestCertificates
{
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // A folder holding only ca-certificates.crt, the test authority's certificate.
    std::string trustFolder() const;
    std::string certificate(bool signedByTestAuthority) const;
    std::string key(bool signedByTestAuthority) const;

private:
    std::unique_ptr<TemporaryFolder> folder;
};

// While it lives, /etc/ssl/certs of this process is the test authority's trust folder.
// Needs enterPrivateMountNamespace(); throws std::runtime_error with the reason otherwise.
class TestAuthorityTrust
{
public:
    explicit TestAuthorityTrust(const TestCertificates& certificates);
    ~TestAuthorityTrust();
    TestAuthorityTrust(const TestAuthorityTrust&) = delete;
    TestAuthorityTrust& operator=(const TestAuthorityTrust&) = delete;
};

// The command run through tests/support/with-test-authority.sh, which makes the namespace
// and binds the trust folder for the command alone (exit status 125 when not root).
std::vector<std::string> trustingTestAuthority(const TestCertificates& certificates,
                                               const std::vector<std::string>& command);

class HttpsTestServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        bool answers = true; // false: the request is taken and never answered
        // true: after the status line and headers (no Content-Length, "Connection: close")
        // the body (not empty) is sent again and again without end, bytesPerSecond bytes a
        // second, or as fast as the client takes it when that is 0.
        bool endless = false;
        int bytesPerSecond = 0;
    };

    struct Request
    {
        std::string method;
        std::string path; // as sent, query included
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body; // the bytes as received
    };

    // Starts tests/support/https-test-server.py on 127.0.0.1 with the certificate signed by
    // the test authority or by the other one. `routes` maps a path (without its query) to
    // its reply; any other path gets 404. Throws std::runtime_error when it does not start
    // within 10 s. Stopped (killed) with the object.
    HttpsTestServer(const TestCertificates& certificates, const std::map<std::string, Reply>& routes,
                    bool signedByTestAuthority = true);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return portNumber; }
    // "https://127.0.0.1:<port>" + pathAndQuery
    std::string address(const std::string& pathAndQuery) const;

    // Connections made to the server before this call, once the server has taken all of
    // them: it connects once itself and waits (up to 10 s) until the server has logged that
    // connection, which it accepts after every earlier one. Its own connections do not count.
    int settledConnectionCount();
    // The complete requests so far. A request is logged before it is answered, so a client
    // that has its reply finds its request here.
    std::vector<Request> requests() const;

private:
    std::vector<std::string> logLines() const;

    std::unique_ptr<TemporaryFolder> folder;
    std::unique_ptr<RunningProgram> process;
    int portNumber = 0;
    std::vector<int> ownClientPorts;
};

} // namespace IxaAppTest
