// A throwaway PostgreSQL server for the tests: initdb into a temporary folder, on a private port of
// 127.0.0.1, stopped and removed at the end. As root it runs as the unprivileged user nobody
// (PostgreSQL refuses root). When it cannot start, why() says so and the test skips with it.
#pragma once

#include <string>

namespace vid::cli::test {

class PgServer {
 public:
  PgServer();
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool running() const { return running_; }
  const std::string& why() const { return why_; }
  // postgresql://vid:PASSWORD@127.0.0.1:PORT/postgres (any password: the server trusts loopback).
  std::string Url(const std::string& password = "s3cret") const;
  bool Stop();
  bool Start();

 private:
  bool Run(const std::string& command, std::string* output = nullptr);

  std::string bin_;
  std::string dir_;
  std::string runAs_;  // "runuser -u nobody -- " as root
  int port_ = 0;
  bool running_ = false;
  std::string why_;
};

}  // namespace vid::cli::test
