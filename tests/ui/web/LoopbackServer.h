/*
 * Serves HTML pages over plain sockets to a browser on the same machine. The constructor binds a
 * listener and starts a thread, which takes one connection at a time, reads the request head,
 * looks the path up in the page table and closes the connection after the reply. The test's thread
 * fills that table while the server's thread reads it, so both hold the same lock. A failed start
 * shows only in running(), so ask that before using the origin.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for the web viewer's window tests: it answers GET requests
// from a table of paths to pages, on a port of its own, from a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so two servers can run side by side; getsockname()
    // below reads back which one it chose.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() needs a listening socket as soon as it runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The join comes before the close and before the members go, since the thread uses all of
    // them. After a failed start there is no thread to join.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  bool running() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The path must equal the request's target exactly, query included; a second call for the same
  // path replaces the page.
  void setPage(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> hold(lock_);
    pages_[path] = html;
  }

  // A port on which nothing listens now (bound, then closed).
  static int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ when no client comes; without it the
      // destructor's join could wait forever.
      if (::poll(&wait, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      // The head can arrive in pieces, so reading goes on until its closing blank line. If the
      // client closes or stays silent for a second, what has come so far is answered.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 1000) <= 0) break;
        ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string path = "/";
      std::size_t space = request.find(' ');
      if (space != std::string::npos) {
        std::size_t end = request.find(' ', space + 1);
        // For "GET /second HTTP/1.1" space is 3 and end is 11, so 7 characters from position 4
        // give "/second".
        path = request.substr(space + 1, end - space - 1);
      }
      std::string body, status = "200 OK";
      {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = pages_.find(path);
        if (found == pages_.end()) {
          status = "404 Not Found";
          body = "<!DOCTYPE html><title>missing</title>";
        } else {
          body = found->second;
        }
      }
      std::string response = "HTTP/1.1 " + status +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
      std::size_t sent = 0;
      // write() may take only part of the response, so each round goes on from the first unsent
      // byte.
      while (sent < response.size()) {
        ssize_t wrote = ::write(client, response.data() + sent, response.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, std::string> pages_;
};

}  // namespace test_support
