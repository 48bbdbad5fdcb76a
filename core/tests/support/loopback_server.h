#pragma once
// A tiny threaded HTTP/1.1 server on a loopback address for the HTTP tests:
// one request per connection, answered by a handler that writes raw bytes
// and may wait on gates the test opens. Given a TLS context it speaks HTTPS.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamsel::testing {

// A one-way signal with a bounded wait.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }
    bool is_open() {
        std::lock_guard lock(m_);
        return open_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct ServerRequest {
    std::string request_line;
    std::string head;  // the request line and headers as received
    std::string body;
};

class Connection {
public:
    explicit Connection(int fd, SSL* tls = nullptr) : fd_(fd), tls_(tls) {}
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = tls_ ? SSL_write(tls_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)))
                             : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool chunk(std::string_view data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return send(size) && send(data) && send("\r\n");
    }
    bool end_chunks() { return send("0\r\n\r\n"); }

private:
    int fd_;
    SSL* tls_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const ServerRequest&, Connection&)>;

    // `port` 0: one the system chooses; `tls`, when given, must outlive the server.
    LoopbackServer(const char* address, Handler handler, std::uint16_t port = 0, SSL_CTX* tls = nullptr)
        : handler_(std::move(handler)), tls_(tls) {
        if (tls_) ::signal(SIGPIPE, SIG_IGN);  // TLS writes to a closed peer must fail, not end the tests
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on " + std::string(address));
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_);
            workers.swap(workers_);
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& w : workers) w.join();
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

    // Waits (bounded) until no handler runs. A test whose handler uses its
    // locals calls this before they go out of scope.
    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_);
        return idle_.wait_for(lock, limit, [&] { return active_ == 0; });
    }
    std::vector<ServerRequest> requests() {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            ++connections_;
            std::lock_guard lock(m_);
            ++active_;  // counted from the accept, so wait_idle cannot miss a connection being served
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* tls = nullptr;
        if (tls_) {
            tls = SSL_new(tls_);
            SSL_set_fd(tls, fd);
            if (SSL_accept(tls) != 1) return finish(fd, tls);
        }
        auto receive = [&](char* buf, std::size_t size) -> ssize_t {
            return tls ? SSL_read(tls, buf, static_cast<int>(size)) : ::recv(fd, buf, size, 0);
        };
        std::string data;
        char buf[8192];
        std::size_t end = std::string::npos;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = receive(buf, sizeof buf);
            if (n <= 0) return finish(fd, tls);
            data.append(buf, static_cast<std::size_t>(n));
        }
        ServerRequest req;
        req.head = data.substr(0, end + 4);
        req.request_line = data.substr(0, data.find("\r\n"));
        std::size_t length = 0;
        for (std::string_view key : {"Content-Length: ", "content-length: "})
            if (auto p = req.head.find(key); p != std::string::npos) length = std::stoul(req.head.substr(p + key.size()));
        req.body = data.substr(end + 4);
        while (req.body.size() < length) {
            ssize_t n = receive(buf, sizeof buf);
            if (n <= 0) break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(m_);
            requests_.push_back(req);
        }
        Connection conn(fd, tls);
        handler_(req, conn);
        finish(fd, tls);
    }

    void finish(int fd, SSL* tls = nullptr) {
        if (tls) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
        {
            std::lock_guard lock(m_);
            std::erase(open_fds_, fd);
            ::close(fd);
            --active_;
        }
        idle_.notify_all();
    }

    Handler handler_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex m_;
    std::condition_variable idle_;
    int active_ = 0;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<ServerRequest> requests_;
};

}  // namespace tamsel::testing
