#pragma once
// A tiny threaded HTTP/1.1 server on a loopback address for the HTTP tests:
// one request per connection, answered by a handler that writes raw bytes
// and may wait on gates the test opens. Given a stream wrapper (TLS, for
// instance: test_tls.h) it speaks through it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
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

// The bytes of one accepted connection, plain or through a wrapper.
class Stream {
public:
    virtual ~Stream() = default;
    // As recv and send: the count, 0 at the end, or below 0 on failure.
    virtual ssize_t receive(char* buf, std::size_t size) = 0;
    virtual ssize_t send(const char* data, std::size_t size) = 0;
};

class PlainStream final : public Stream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}
    ssize_t receive(char* buf, std::size_t size) override { return ::recv(fd_, buf, size, 0); }
    ssize_t send(const char* data, std::size_t size) override { return ::send(fd_, data, size, MSG_NOSIGNAL); }

private:
    int fd_;
};

// Wraps an accepted socket; nullptr when that fails (a refused handshake).
using StreamWrapper = std::function<std::unique_ptr<Stream>(int fd)>;

class Connection {
public:
    explicit Connection(Stream& stream) : stream_(stream) {}
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = stream_.send(data.data(), data.size());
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
    Stream& stream_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const ServerRequest&, Connection&)>;

    // `port` 0: one the system chooses; `wrap`, when given, carries each connection.
    LoopbackServer(const char* address, Handler handler, std::uint16_t port = 0, StreamWrapper wrap = {})
        : handler_(std::move(handler)), wrap_(std::move(wrap)) {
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
        // Ended before the socket closes (a TLS stream says goodbye on it).
        std::unique_ptr<Stream> stream = wrap_ ? wrap_(fd) : std::make_unique<PlainStream>(fd);
        if (stream) answer(*stream);
        stream.reset();
        finish(fd);
    }

    void answer(Stream& stream) {
        std::string data;
        char buf[8192];
        std::size_t end = std::string::npos;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = stream.receive(buf, sizeof buf);
            if (n <= 0) return;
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
            ssize_t n = stream.receive(buf, sizeof buf);
            if (n <= 0) break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(m_);
            requests_.push_back(req);
        }
        Connection conn(stream);
        handler_(req, conn);
    }

    void finish(int fd) {
        {
            std::lock_guard lock(m_);
            std::erase(open_fds_, fd);
            ::close(fd);
            --active_;
        }
        idle_.notify_all();
    }

    Handler handler_;
    StreamWrapper wrap_;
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
