// A web server on 127.0.0.1 for the window's tests, started by the test: "/<name>" answers a
// whole page titled <name>; "/hang/<name>" answers the start of such a page and then holds the
// connection open, like a page that never finishes loading, until Release(); "/late/<name>"
// answers nothing for 4 seconds (or until Release()), then the whole page; "/never/<name>" is
// never answered at all; "/stall/<name>" is a page 20,000 pixels long with an image that never
// arrives, so that its load never finishes; "/status/<code>/<name>" answers the page with that
// HTTP status (404, 500) instead of 200. It records the paths asked for, in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class TPageServer {
 public:
  TPageServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0)
      return;
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TPageServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    Release();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  // The paths asked for so far, in order, without the browser's own requests for an icon.
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  bool Asked(const std::string& path) const {
    for (const std::string& p : Paths())
      if (p == "/" + path) return true;
    return false;
  }
  // Ends the pages held open: their loads then complete.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int client : held_) close(client);
    held_.clear();
    ++releases_;
    released_.notify_all();
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) break;
      // A connection opened ahead of need and never used must not hold the server's end.
      timeval wait{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, client] { Answer(client); });
    }
  }

  void Answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        close(client);
        return;
      }
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    if (path == "/favicon.ico") {
      Send(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      close(client);
      return;
    }
    const bool hang = path.rfind("/hang/", 0) == 0;
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string page =
        "<!DOCTYPE html><html><head><title>" + name +
        "</title></head><body style=\"margin:0\"><h1>" + name +
        "</h1><div style=\"height:1500px;background:linear-gradient(#fff,#369)\"></div>";
    if (path.rfind("/stall/", 0) == 0)
      page += "<img src=\"/never/image-of-" + name + "\"><div style=\"height:18500px\"></div>";
    {
      std::unique_lock<std::mutex> lock(mutex_);
      paths_.push_back(path);
      if (path.rfind("/late/", 0) == 0) {
        const int releases = releases_;
        released_.wait_for(lock, std::chrono::seconds(4),
                           [&] { return releases_ != releases || stopping_; });
      }
      if (path.rfind("/never/", 0) == 0) {
        released_.wait(lock, [&] { return stopping_.load(); });
        close(client);
        return;
      }
    }
    if (hang) {
      // No length, no end: the engine shows what came and waits for the rest.
      Send(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" +
                       page + std::string(2048, ' '));
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(client);
      return;
    }
    const std::string body = page + "</body></html>";
    std::string status = "200 OK";
    if (path.rfind("/status/", 0) == 0) status = path.substr(8, 3) + " Error";
    Send(client, "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    close(client);
  }

  static void Send(int client, const std::string& data) {
    (void)send(client, data.data(), data.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> held_;
  std::condition_variable released_;
  int releases_ = 0;
  std::vector<std::string> paths_;
};

}  // namespace apptest
