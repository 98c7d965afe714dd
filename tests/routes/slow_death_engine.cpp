// An engine that is slow to die: it opens the SOCKS5 port of the configuration on its standard input,
// and a helper process traces it and holds it at the start of its exit, so that once it is killed it
// ends only when the file "release" appears in the working folder, or 4 seconds after the kill (less
// than a blocking wait of 5 seconds would take). Linux only.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// Killed: held at the exit stop (or already ended).
bool dying(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return !stat || close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 't' ||
           line[close + 2] == 'Z';
}

// The tracer: stops the engine as it starts to exit and lets it go on later.
[[noreturn]] void hold(pid_t engine, int ready)
{
    if (ptrace(PTRACE_SEIZE, engine, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT)) != 0)
        _exit(1);
    const char mark = 1;
    if (write(ready, &mark, 1) != 1)
        _exit(1);
    while (!dying(engine))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto killed = std::chrono::steady_clock::now();
    while (access("release", F_OK) != 0 &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(4))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    _exit(0); // detached: the engine finishes its exit
}
} // namespace

int main()
{
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded())
        return 23;
    const int port = config["inbounds"][0].value("port", 0);

    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY); // where Yama restricts tracing
    int ready[2];
    if (pipe(ready) != 0)
        return 24;
    const pid_t engine = getpid();
    if (fork() == 0)
        hold(engine, ready[1]);
    char mark = 0;
    if (read(ready[0], &mark, 1) != 1)
        return 25;

    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(server, 8) != 0)
        return 26;
    for (;;) {
        const int peer = accept(server, nullptr, nullptr);
        if (peer >= 0)
            close(peer);
    }
}
