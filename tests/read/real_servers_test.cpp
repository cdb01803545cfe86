// End-to-end runs over the logs that real servers write: nginx and Apache started on local ports
// with format lines of their documentation, driven with curl, then each log read by breakout
// with the server's own format line pasted into --log-format. Skipped with a message where a
// server, curl or a port is not there.
#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// A socket connected to 127.0.0.1:\p Port, or -1.
int Connect(int Port) {
  const int S = ::socket(AF_INET, SOCK_STREAM, 0);
  if (S < 0)
    return -1;
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) != 0) {
    ::close(S);
    return -1;
  }
  return S;
}

/// Whether nothing listens on \p Port and it can be bound.
bool PortFree(int Port) {
  const int S = ::socket(AF_INET, SOCK_STREAM, 0);
  if (S < 0)
    return false;
  const int On = 1;
  ::setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(uint16_t(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Ok = ::bind(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0;
  ::close(S);
  return Ok;
}

/// Waits up to 10 s for a server on \p Port.
bool WaitForPort(int Port) {
  for (int I = 0; I < 100; ++I) {
    const int S = Connect(Port);
    if (S >= 0) {
      ::close(S);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

/// Sends \p Bytes to the server on \p Port and reads until it closes the connection: a request
/// that curl would not send.
void SendRaw(int Port, const std::string &Bytes) {
  const int S = Connect(Port);
  ASSERT_GE(S, 0);
  ASSERT_EQ(::write(S, Bytes.data(), Bytes.size()), ssize_t(Bytes.size()));
  char Buf[4096];
  while (::read(S, Buf, sizeof Buf) > 0) {
  }
  ::close(S);
}

/// Stops the server whose process id is in \p PidFile (the one the test started) and waits for
/// it to be gone, so that its logs are complete.
void Stop(const std::string &PidFile) {
  const pid_t Pid = pid_t(std::atol(Slurp(PidFile).c_str()));
  ASSERT_GT(Pid, 1) << PidFile;
  ::kill(Pid, SIGTERM);
  for (int I = 0; I < 100 && ::kill(Pid, 0) == 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class RealServers : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The server's workers may run as another user: they read the pages below the folder.
    ::chmod(Dir.c_str(), 0755);
    ::mkdir(P("html").c_str(), 0755);
    ::mkdir(P("logs").c_str(), 0755);
    for (const char *Page : {"index.html", "sp ace.html", "q\"uote.html"}) {
      Spit(P(std::string("html/") + Page), "page\n");
      ::chmod(P(std::string("html/") + Page).c_str(), 0644);
    }
  }
  /// Whether \p Program runs here (an exit status other than 127 for "not found").
  bool Runs(const std::string &Program, const std::vector<std::string> &Args) {
    RunOptions How;
    How.Program = Program;
    return RunProgram(Dir, Args, How).Status != 127;
  }
  RunResult Curl(const std::vector<std::string> &Args) {
    RunOptions How;
    How.Program = "curl";
    How.TimeLimit = 20;
    std::vector<std::string> All = {"-s", "-o", "/dev/null"};
    All.insert(All.end(), Args.begin(), Args.end());
    return RunProgram(Dir, All, How);
  }
  /// A run of breakout over \p Log by \p Format, its report in \p Out.
  RunResult Read(const std::string &Out, const std::string &Format, const std::string &Log) {
    return RunProgram(Dir, {"-o", P(Out), "--warnings", "50", "--log-format", Format, P(Log)});
  }
};

TEST_F(RealServers, NginxLogsReadAsTheServerMeantThem) {
  if (!Runs("nginx", {"-v"}) || !Runs("curl", {"--version"}))
    GTEST_SKIP() << "nginx or curl is not installed here";
  if (!PortFree(8091) || !PortFree(8093))
    GTEST_SKIP() << "port 8091 or 8093 is in use";
  const std::string Plain = "$remote_addr - $remote_user [$time_local] \"$request\" $status "
                            "$body_bytes_sent";
  const std::string Upstream = "$remote_addr - $remote_user [$time_local] \"$request\" $status "
                               "$body_bytes_sent $upstream_addr $upstream_status $request_time";
  const std::string Main = "$remote_addr - $remote_user [$time_local] \"$request\" $status "
                           "$body_bytes_sent \"$http_referer\" \"$http_user_agent\"";
  // (nginx 1.22 has no $http3 nor $quic; the table tests read those.)
  const std::string Quic = "$remote_addr [$time_local] \"$request\" $status $http2 $invalid_referer";
  auto Line = [](const std::string &Name, const std::string &Escape, const std::string &F) {
    return "  log_format " + Name + Escape + " '" + F + "';\n";
  };
  Spit(P("nginx.conf"),
       "daemon on;\nmaster_process off;\npid " + P("nginx.pid") + ";\nerror_log " +
           P("logs/error.log") + ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n" +
           "  client_body_temp_path " + P("tmp_body") + ";\n  proxy_temp_path " + P("tmp_proxy") +
           ";\n  fastcgi_temp_path " + P("tmp_fcgi") + ";\n  uwsgi_temp_path " + P("tmp_uwsgi") +
           ";\n  scgi_temp_path " + P("tmp_scgi") + ";\n" + Line("plain", " escape=none", Plain) +
           Line("up", "", Upstream) + Line("main", "", Main) + Line("quic", "", Quic) +
           // A dead upstream first, so that the first request fails over to the live one.
           "  upstream back { server 127.0.0.1:8099; server 127.0.0.1:8093; }\n"
           "  server { listen 127.0.0.1:8093; root " +
           P("html") + "; }\n  server {\n    listen 127.0.0.1:8091;\n    root " + P("html") +
           ";\n    access_log " + P("logs/plain.log") + " plain;\n    access_log " +
           P("logs/main.log") + " main;\n    access_log " + P("logs/quic.log") +
           " quic;\n    location /up/ { proxy_pass http://back/; access_log " + P("logs/up.log") +
           " up; }\n  }\n}\n");
  RunOptions How;
  How.Program = "nginx";
  How.TimeLimit = 20;
  RunResult R = RunProgram(Dir, {"-p", Dir, "-c", P("nginx.conf")}, How);
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/error.log"));
  ASSERT_TRUE(WaitForPort(8091)) << Slurp(P("logs/error.log"));
  const std::string U = "http://127.0.0.1:8091";
  EXPECT_EQ(Curl({U + "/"}).Status, 0);
  EXPECT_EQ(Curl({"-u", "bob smith:pw", U + "/"}).Status, 0);
  EXPECT_EQ(Curl({"-u", "alice:pw", U + "/nope"}).Status, 0);
  EXPECT_EQ(Curl({U + "/sp%20ace.html"}).Status, 0);
  EXPECT_EQ(Curl({"-A", "x\"y\\z", U + "/"}).Status, 0);
  EXPECT_EQ(Curl({U + "/up/index.html"}).Status, 0);
  EXPECT_EQ(Curl({U + "/up/index.html"}).Status, 0);
  SendRaw(8091, "garbage\r\n\r\n");
  Stop(P("nginx.pid"));

  // escape=none: no user is nothing at all; a user with a space; the garbage request skipped.
  R = Read("plain", "log_format plain escape=none '" + Plain + "';", "logs/plain.log");
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/plain.log"));
  EXPECT_TRUE(Contains(R.Err, "breakout: 6 lines, 5 accesses, 1 skipped, ")) << R;
  EXPECT_TRUE(Contains(R.Err, "logs/plain.log:6: request has no target")) << R;
  // The failover lists of the first request through the upstream.
  R = Read("up", Upstream, "logs/up.log");
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/up.log"));
  EXPECT_TRUE(Contains(Slurp(P("logs/up.log")), ", ")) << "no failover list was logged";
  EXPECT_TRUE(Contains(R.Err, "breakout: 2 lines, 2 accesses, 0 skipped, ")) << R;
  // nginx's \x22 and \x5C: the same whether read by the default or by nginx's own line.
  R = Read("main", Main, "logs/main.log");
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 6 lines, 5 accesses, 1 skipped, ")) << R;
  RunResult D = RunProgram(Dir, {"-o", P("default"), P("logs/main.log")});
  ASSERT_EQ(D.Status, 0) << D;
  EXPECT_TRUE(Slurp(P("main/PathBreakout0.html")) == Slurp(P("default/PathBreakout0.html")));
  EXPECT_TRUE(Slurp(P("main/clients.html")) == Slurp(P("default/clients.html")));
  // Variables of nginx's modules: known, read and skipped, also where they are empty.
  R = Read("quic", Quic, "logs/quic.log");
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/quic.log"));
  EXPECT_FALSE(Contains(R.Err, "note:")) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 6 lines, 5 accesses, 1 skipped, ")) << R;
}

TEST_F(RealServers, ApacheLogsReadAsTheServerMeantThem) {
  if (!Runs("apache2", {"-v"}) || !Runs("curl", {"--version"}))
    GTEST_SKIP() << "apache2 or curl is not installed here";
  if (!PortFree(8092))
    GTEST_SKIP() << "port 8092 is in use";
  const std::string Modules = "/usr/lib/apache2/modules/";
  struct stat St;
  if (::stat((Modules + "mod_mpm_prefork.so").c_str(), &St) != 0)
    GTEST_SKIP() << "no " << Modules << "mod_mpm_prefork.so";
  const std::string Proxy =
      "%{X-Forwarded-For}i %l %u %t \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\"";
  const std::string Fraction = "%h %l %u [%{%d/%b/%Y %T}t.%{msec_frac}t %{%z}t] \\\"%r\\\" %>s %b";
  const std::string Parts = "%h %l %u %t \\\"%m %U%q %H\\\" %>s %b";
  const std::string Combined =
      "%h %l %u %t \\\"%r\\\" %>s %O \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\"";
  std::string Conf = "ServerRoot " + Dir + "\nLoadModule mpm_prefork_module " + Modules +
                     "mod_mpm_prefork.so\nLoadModule authz_core_module " + Modules +
                     "mod_authz_core.so\nListen 127.0.0.1:8092\nPidFile " + P("httpd.pid") +
                     "\nErrorLog " + P("logs/error.log") +
                     "\nServerName a.test\nStartServers 1\nMinSpareServers 1\nMaxSpareServers "
                     "2\nTimeout 5\nDocumentRoot " +
                     P("html") + "\n<Directory " + P("html") + ">\n  Require all granted\n</Directory>\n";
  if (::geteuid() == 0)
    Conf += "User daemon\nGroup daemon\n";
  const std::pair<std::string, std::string> Logs[] = {
      {"proxy", Proxy}, {"fraction", Fraction}, {"parts", Parts}, {"combined", Combined}};
  for (const auto &[Name, Format] : Logs)
    Conf += "LogFormat \"" + Format + "\" " + Name + "\nCustomLog " + P("logs/" + Name + ".log") +
            " " + Name + "\n";
  Spit(P("httpd.conf"), Conf);
  RunOptions How;
  How.Program = "apache2";
  How.TimeLimit = 20;
  How.Env = {"TZ=Asia/Kolkata"}; // times of +0530
  RunResult R = RunProgram(Dir, {"-d", Dir, "-f", P("httpd.conf"), "-k", "start"}, How);
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/error.log"));
  ASSERT_TRUE(WaitForPort(8092)) << Slurp(P("logs/error.log"));
  const std::string U = "http://127.0.0.1:8092";
  EXPECT_EQ(Curl({"-H", "X-Forwarded-For: 203.0.113.7, 10.0.0.1", U + "/"}).Status, 0);
  EXPECT_EQ(Curl({"-H", "X-Forwarded-For: 198.51.100.2", U + "/sp%20ace.html"}).Status, 0);
  EXPECT_EQ(Curl({U + "/q%22uote.html?a=b"}).Status, 0);
  SendRaw(8092, "garbage\r\n\r\n");
  Stop(P("httpd.pid"));

  // Each format as the configuration has it: the whole LogFormat line.
  auto ReadLog = [&](const std::string &Name, const std::string &Format) {
    return Read(Name, "LogFormat \"" + Format + "\" " + Name, "logs/" + Name + ".log");
  };
  // The client behind the proxy; a request without the header has none.
  R = ReadLog("proxy", Proxy);
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/proxy.log"));
  EXPECT_TRUE(Contains(R.Err, "breakout: 4 lines, 2 accesses, 2 skipped, ")) << R;
  EXPECT_TRUE(Contains(R.Err, "logs/proxy.log:3: no client address")) << R;
  EXPECT_TRUE(Contains(R.Err, "logs/proxy.log:4: request has no target")) << R;
  const std::string Clients = Slurp(P("proxy/clients.html"));
  EXPECT_TRUE(Contains(Clients, "203.0.113.7")) << Clients;
  EXPECT_TRUE(Contains(Clients, "198.51.100.2")) << Clients;
  EXPECT_FALSE(Contains(Clients, "10.0.0.1")) << Clients;
  // The offset logged apart from the date.
  R = ReadLog("fraction", Fraction);
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/fraction.log"));
  EXPECT_TRUE(Contains(R.Err, "breakout: 4 lines, 3 accesses, 1 skipped, ")) << R;
  EXPECT_TRUE(Contains(Slurp(P("fraction/index.html")), " +0530</td>"))
      << Slurp(P("logs/fraction.log"));
  // The path as Apache decoded it, with its space and its escaped quote.
  R = ReadLog("parts", Parts);
  ASSERT_EQ(R.Status, 0) << R << Slurp(P("logs/parts.log"));
  EXPECT_TRUE(Contains(R.Err, "breakout: 4 lines, 4 accesses, 0 skipped, ")) << R;
  const std::string Detailed = DetailedPage(P("parts"));
  EXPECT_TRUE(Contains(Detailed, "<a href='/sp ace.html'>")) << Slurp(P("logs/parts.log"));
  EXPECT_TRUE(Contains(Detailed, "<a href='/q&quot;uote.html?a=b'>")) << Slurp(P("logs/parts.log"));
  // Combined with %O, by the default parser.
  R = RunProgram(Dir, {"-o", P("combined"), P("logs/combined.log")});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 4 lines, 3 accesses, 1 skipped, ")) << R;
}

} // namespace
