// The throwaway PostgreSQL server of the tests.
#include "pg_server.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace vid::cli::test {
namespace fs = std::filesystem;

PgServer::PgServer() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(entry.path() / "bin/initdb")) bin_ = (entry.path() / "bin").string();
  }
  if (bin_.empty()) {
    why_ = "no PostgreSQL server here (/usr/lib/postgresql/*/bin/initdb; scripts/setup.sh installs it)";
    return;
  }
  char folder[] = "/tmp/vid-pg-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    why_ = "no temporary folder for the server";
    return;
  }
  dir_ = folder;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
      why_ = "running as root, and no user nobody to run the server as";
      return;
    }
    runAs_ = "runuser -u nobody -- ";
  }
  std::string output;
  if (!Run(bin_ + "/initdb -D " + dir_ + "/data -U vid --auth=trust -E UTF8 --no-sync", &output)) {
    why_ = "initdb failed: " + output;
    return;
  }
  // A port of our own: tries a few at random in case one is taken.
  std::mt19937 random(static_cast<unsigned>(getpid()) ^ std::random_device{}());
  for (int tries = 0; tries < 5 && !running_; ++tries) {
    port_ = 20000 + static_cast<int>(random() % 30000);
    Start();
  }
  if (!running_) why_ = "the server did not start: " + output;
}

PgServer::~PgServer() {
  if (running_) Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string PgServer::Url(const std::string& password) const {
  return "postgresql://vid:" + password + "@127.0.0.1:" + std::to_string(port_) + "/postgres";
}

bool PgServer::Start() {
  running_ = Run(bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -t 60 -o \"-c " +
                 "listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + dir_ +
                 " -c fsync=off\" start");
  return running_;
}

bool PgServer::Stop() {
  const bool stopped = Run(bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w -t 60 stop");
  if (stopped) running_ = false;
  return stopped;
}

bool PgServer::Run(const std::string& command, std::string* output) {
  FILE* pipe = popen((runAs_ + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

}  // namespace vid::cli::test
