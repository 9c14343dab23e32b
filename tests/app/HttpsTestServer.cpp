/*
 * Makes the test certificates by running openssl, binds the test authority's trust folder over the
 * system certificate folder while a TestAuthorityTrust lives, and runs the Python HTTPS server as
 * a child process. The server is reached only through files in a temporary folder: the routes go
 * in as JSON, and the chosen port and a JSON-lines log come out. The constructor waits for the
 * port file before anything else may use the server. logLines feeds both requests() and
 * settledConnectionCount(), which remembers the client ports of its own probe connections so that
 * later counts leave them out.
 */
#include "HttpsTestServer.h"

#include "AppTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace IxaAppTest
{
namespace
{
constexpr const char* systemTrustFolder = "/etc/ssl/certs";
// Both limits are milliseconds given to waitUntil.
constexpr int startTimeoutMs = 10000;
constexpr int settleTimeoutMs = 10000;

void writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;

    // The stream check after writing turns a failed open or write into an exception naming the
    // path.
    if (! out)
        throw std::runtime_error("could not write " + path);
}

// Runs the command with its error output kept for the message when it fails.
void run(const std::vector<std::string>& command)
{
    // The trailing "sh" becomes $0 and the command's words become $1 onwards, so "$@" runs them
    // unchanged, with no shell re-parsing, while 2>&1 puts the error output into result.output.
    std::vector<std::string> withErrors { "sh", "-c", "\"$@\" 2>&1", "sh" };
    withErrors.insert(withErrors.end(), command.begin(), command.end());
    const auto result = runCommand(withErrors);

    if (result.exitCode != 0)
    {
        std::string text;

        for (const auto& argument : command)
            text += argument + " ";

        throw std::runtime_error("failed: " + text + "\n" + result.output);
    }
}

// An elliptic-curve key and a certificate: self-signed for an authority, else signed by
// `issuer` (the path of its .crt and .key without the extension) for 127.0.0.1 and localhost.
void makeCertificate(const std::string& base, const std::string& subject, const std::string& issuer)
{
    // A prime256v1 key written unencrypted (-nodes), with the subject as the common name; both
    // branches below add these options.
    const std::vector<std::string> newKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                            "-keyout", base + ".key", "-subj", "/CN=" + subject };

    // An empty issuer makes a self-signed authority that may sign certificates and is valid for
    // two days.
    if (issuer.empty())
    {
        std::vector<std::string> command { "openssl", "req", "-x509", "-new", "-days", "2", "-out", base + ".crt",
                                           "-addext", "basicConstraints=critical,CA:TRUE",
                                           "-addext", "keyUsage=critical,keyCertSign,cRLSign" };
        command.insert(command.end(), newKey.begin(), newKey.end());
        run(command);
        return;
    }

    std::vector<std::string> request { "openssl", "req", "-new", "-out", base + ".csr" };
    request.insert(request.end(), newKey.begin(), newKey.end());
    run(request);
    writeTextFile(base + ".ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                 "extendedKeyUsage=serverAuth\n"
                                 "basicConstraints=CA:FALSE\n");
    run({ "openssl", "x509", "-req", "-in", base + ".csr", "-CA", issuer + ".crt", "-CAkey", issuer + ".key",
          "-CAcreateserial", "-days", "2", "-out", base + ".crt", "-extfile", base + ".ext" });
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;

    // Pairs of hex digits become one byte each, so "41" gives "A"; an odd last digit is dropped,
    // and a pair that is not hex makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));

    return bytes;
}

// Connects to the port on loopback and returns the local port of the connection; -1 on failure.
int connectOnce(int port)
{
    // SOCK_CLOEXEC keeps the socket out of programs the test starts.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in local {};
    socklen_t localSize = sizeof(local);
    int localPort = -1;

    // getsockname after connect yields the local port the kernel picked, which is the port the
    // server logs as clientPort for this connection.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0)
        localPort = ntohs(local.sin_port);

    // Closed at once, because only the server's log entry for the connection matters.
    close(fd);
    return localPort;
}
} // namespace

TestCertificates::TestCertificates() : folder(std::make_unique<TemporaryFolder>())
{
    const std::string& f = folder->path();
    // Each authority comes before the server it signs, because signing reads the authority's .crt
    // and .key.
    makeCertificate(f + "/authority", "Ixa Report Test Authority", {});
    makeCertificate(f + "/server", "127.0.0.1", f + "/authority");
    makeCertificate(f + "/other-authority", "Unknown Authority", {});
    makeCertificate(f + "/other-server", "127.0.0.1", f + "/other-authority");

    std::filesystem::create_directory(f + "/trust");
    // The trust folder holds only the test authority's certificate, under the name the system
    // bundle uses.
    std::filesystem::copy_file(f + "/authority.crt", f + "/trust/ca-certificates.crt");
}

TestCertificates::~TestCertificates() = default;

std::string TestCertificates::trustFolder() const
{
    return folder->path() + "/trust";
}

std::string TestCertificates::certificate(bool signedByTestAuthority) const
{
    return folder->path() + (signedByTestAuthority ? "/server.crt" : "/other-server.crt");
}

std::string TestCertificates::key(bool signedByTestAuthority) const
{
    return folder->path() + (signedByTestAuthority ? "/server.key" : "/other-server.key");
}

TestAuthorityTrust::TestAuthorityTrust(const TestCertificates& certificates)
{
    // A non-empty reason means the bind cannot be made, so it throws before trying.
    const auto problem = mountNamespaceProblem();

    if (! problem.empty())
        throw std::runtime_error("cannot trust the test authority: " + problem);

    // A bind mount over the system folder, visible only inside this process's mount namespace.
    if (mount(certificates.trustFolder().c_str(), systemTrustFolder, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("binding the test authority over " + std::string(systemTrustFolder)
                                 + " failed: " + std::strerror(errno));
}

TestAuthorityTrust::~TestAuthorityTrust()
{
    // Detached unmount with the result ignored, so the destructor never throws.
    umount2(systemTrustFolder, MNT_DETACH);
}

std::vector<std::string> trustingTestAuthority(const TestCertificates& certificates,
                                               const std::vector<std::string>& command)
{
    // The script takes the trust folder as its first argument, followed by the command to run.
    std::vector<std::string> wrapped { IXA_TEST_SUPPORT_DIR "/with-test-authority.sh", certificates.trustFolder() };
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

HttpsTestServer::HttpsTestServer(const TestCertificates& certificates, const std::map<std::string, Reply>& routes,
                                 bool signedByTestAuthority)
    : folder(std::make_unique<TemporaryFolder>())
{
    const std::string& f = folder->path();
    nlohmann::json table = nlohmann::json::object();

    // Every Reply field is written for each route, keyed by its path.
    for (const auto& [path, reply] : routes)
        table[path] = { { "status", reply.status }, { "body", reply.body }, { "headers", reply.headers },
                        { "answers", reply.answers }, { "endless", reply.endless },
                        { "bytesPerSecond", reply.bytesPerSecond } };

    writeTextFile(f + "/routes.json", table.dump());
    process = std::make_unique<RunningProgram>(
        std::vector<std::string> { "python3", IXA_TEST_SUPPORT_DIR "/https-test-server.py",
                                   "--cert", certificates.certificate(signedByTestAuthority),
                                   "--key", certificates.key(signedByTestAuthority),
                                   "--routes", f + "/routes.json", "--log", f + "/log.jsonl",
                                   "--port-file", f + "/port" },
        std::map<std::string, std::string> {}, f + "/output.txt");

    // Stops waiting when the port file fills or the server exits; the port file is read again
    // because an early exit also ends the wait.
    if (! waitUntil([&] { return ! readFile(f + "/port").empty() || ! process->isRunning(); }, startTimeoutMs)
        || readFile(f + "/port").empty())
        throw std::runtime_error("the HTTPS test server did not start: " + readFile(f + "/output.txt"));

    portNumber = std::stoi(readFile(f + "/port"));
}

HttpsTestServer::~HttpsTestServer() = default;

std::string HttpsTestServer::address(const std::string& pathAndQuery) const
{
    return "https://127.0.0.1:" + std::to_string(portNumber) + pathAndQuery;
}

std::vector<std::string> HttpsTestServer::logLines() const
{
    std::istringstream log(readFile(folder->path() + "/log.jsonl"));
    std::vector<std::string> lines;

    // A line still being written has no line end yet.
    for (std::string line; std::getline(log, line);)
        if (! log.eof())
            lines.push_back(line);

    return lines;
}

int HttpsTestServer::settledConnectionCount()
{
    const int ownPort = connectOnce(portNumber);

    if (ownPort < 0)
        throw std::runtime_error("could not connect to the HTTPS test server");

    // Recorded before waiting, so this probe is left out of later counts as well.
    ownClientPorts.push_back(ownPort);
    int count = 0;
    // Each poll recounts the whole log from zero and returns as soon as the probe's own connection
    // appears, so only the connections logged before it are counted.
    const bool settled = waitUntil(
        [&] {
            count = 0;

            for (const auto& line : logLines())
            {
                const auto entry = nlohmann::json::parse(line);

                if (entry["event"] != "connection")
                    continue;

                if (entry["clientPort"] == ownPort)
                    return true;

                const int clientPort = entry["clientPort"];

                // Earlier probe connections are skipped, so repeated calls do not count one
                // another.
                if (std::find(ownClientPorts.begin(), ownClientPorts.end(), clientPort) == ownClientPorts.end())
                    ++count;
            }

            return false;
        },
        settleTimeoutMs);

    if (! settled)
        throw std::runtime_error("the HTTPS test server did not take a connection within 10 s");

    return count;
}

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const
{
    std::vector<Request> requests;

    for (const auto& line : logLines())
    {
        const auto entry = nlohmann::json::parse(line);

        // Only request events are kept; connection events in the same log are skipped.
        if (entry["event"] != "request")
            continue;

        Request request;
        request.method = entry["method"];
        request.path = entry["path"];
        request.body = fromHex(entry["bodyHex"]);

        // Headers are kept as pairs in logged order, so repeated names survive.
        for (const auto& header : entry["headers"])
            request.headers.emplace_back(header[0], header[1]);

        requests.push_back(request);
    }

    return requests;
}

} // namespace IxaAppTest
