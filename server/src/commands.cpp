/*
 * Runs one command of the server program and gives its exit status: 0 for success, 1 when the work
 * failed, 2 when the command line was wrong. runCommandLine has the arguments parsed into a
 * CommandLine, checked against knownOptions, and hands that to the function of the command. Those
 * that need accounts, documents or tokens open the services through openFor; the backup, restore
 * and certificate commands work on the data folder's files directly. serve and restore hold the
 * same folder lock, so neither runs while the other does.
 */
#include "commands.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <arpa/inet.h>

#include "accounts/company_detail.h"
#include "accounts/setup_code.h"
#include "backup/backup_status.h"
#include "backup/daily_backups.h"
#include "backup/make_backup.h"
#include "backup/restore.h"
#include "clock.h"
#include "haulvane/office_code.h"
#include "http/http_server.h"
#include "services.h"
#include "storage/folder_lock.h"
#include "storage/private_folder.h"
#include "tls/certificate.h"

namespace haulvane::server {
namespace {

using nlohmann::json;

// Kept by hand beside knownOptions and kDefaultPort: an option or a default changed there has to
// be changed here too. It is printed as plain text and not as a format, so a percent sign needs no
// escape, but a closing parenthesis directly before a double quote would end the literal.
constexpr const char* kUsage = R"(usage: haulvane-server COMMAND [OPTIONS]

Commands:
  serve [--listen HOST:PORT] [--allow-origin ORIGIN]... [--backups DIR]
      Serves the cloud document store (/v1/...) and the account service (/fsdb/...).
      Default listen address 127.0.0.1:47110; port 0 picks a free port. Pages of the
      application (app://localhost) may call it; --allow-origin adds another origin
      (e.g. a development server). Stops on SIGINT or SIGTERM.
      With a certificate in the data folder (see init-tls) it serves HTTPS; without one it
      listens only on the loopback address.
      Without any company it prints a one-time set-up code: the application sets the
      company up from this computer freely, from another one only with that code.
      While it serves, it backs the store up once a day into DIR (default: the folder
      "backups" in the data folder; better a folder on another drive), keeping 7 daily and
      4 weekly copies. One server per data folder: a second serve on it refuses to start.
  backup --to FILE
      Copies the store into the new file FILE and checks the copy (PRAGMA integrity_check);
      also while the server runs.
  restore --from FILE
      Replaces the store with the backup FILE once it passed its checks; refused while a
      server runs on the data folder. The replaced store is kept aside in the data folder.
  init-tls [--name HOST]...
      Makes the server's certificate and key for the host names or addresses by which the
      office's computers reach it (127.0.0.1 and localhost are always included) and prints
      the office code for the first name.
  office-code [--listen HOST:PORT]
      Prints the office code again: the address (default: the certificate's first name and
      port 47110) and the certificate's fingerprint.
  add-company --id ID --name NAME [--address1 ..] [--address2 ..] [--city ..] [--state ..]
      [--pincode ..] [--gstin ..] [--phone ..] [--logo-link ..]
      Adds a company and its company-detail document; prints the id.
  add-user --company ID --phone PHONE --full-name NAME --user-name NAME [--app-name APP]
      [--owner] --password-stdin
      Adds a user account (application HAULVANE unless given); prints the new id. --owner
      makes it the company's owner, who manages the company's users in the application.
  set-password --user ID --password-stdin
      Sets the user's password and ends every session of the user, as sign-out-everywhere.
  sign-out-everywhere --user ID
      Ends every session of the user: the next request or token refresh of each computer
      signed in as the user is refused, and the user has to sign in again.
  list-users
  mint-token --user ID --company ID [--valid-seconds N]
      Prints a custom sign-in token for the user of the company (as a right password at
      sign-in gives one), valid for N seconds (default 3600). For scripts and tests: anyone
      who can run it can already read the data folder and its signing key.

Every command takes --data-dir DIR (default $XDG_DATA_HOME/haulvane-server).
Passwords are read from the first line of standard input, never from the command line.
)";

// What parse makes of the arguments. Options are kept under their full spelling, dashes included
// ("--data-dir"), and that is how the commands look them up.
struct CommandLine {
  std::string command;
  std::map<std::string, std::string> values;
  std::vector<std::string> origins;  // every --allow-origin, or every --name
  std::set<std::string> flags;
};

// Options of each command: those that take a value, and flags.
struct OptionSet {
  // An option listed here consumes the argument after it; a flag stands alone. An option in
  // neither set is refused for that command.
  std::set<std::string> valued;
  std::set<std::string> flags;
};

// Built on the first call and shared after that. The sets belong to a command, so --listen is
// accepted by serve and office-code but is an unknown option for backup.
const std::map<std::string, OptionSet>& knownOptions() {
  static const std::map<std::string, OptionSet> options{
      {"serve", {{"--listen", "--data-dir", "--allow-origin", "--backups"}, {}}},
      {"backup", {{"--data-dir", "--to"}, {}}},
      {"restore", {{"--data-dir", "--from"}, {}}},
      {"init-tls", {{"--data-dir", "--name"}, {}}},
      {"office-code", {{"--data-dir", "--listen"}, {}}},
      {"add-company",
       {{"--data-dir", "--id", "--name", "--address1", "--address2", "--city", "--state",
         "--pincode", "--gstin", "--phone", "--logo-link"},
        {}}},
      {"add-user",
       {{"--data-dir", "--company", "--phone", "--full-name", "--user-name", "--app-name"},
        {"--password-stdin", "--owner"}}},
      {"set-password", {{"--data-dir", "--user"}, {"--password-stdin"}}},
      {"sign-out-everywhere", {{"--data-dir", "--user"}, {}}},
      {"list-users", {{"--data-dir"}, {}}},
      {"mint-token", {{"--data-dir", "--user", "--company", "--valid-seconds"}, {}}},
  };
  return options;
}

// For a wrong command line: the message is followed by the whole usage text, both on standard
// error, which leaves standard output to results that scripts read.
int usageError(const std::string& message) {
  std::fprintf(stderr, "haulvane-server: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// For a command that was asked correctly but could not be done; the usage text would not help here
// and is left out.
int failure(const Error& error) {
  std::fprintf(stderr, "haulvane-server: %s\n", error.message.c_str());
  return 1;
}

// Gives the problem as text, or nothing when `line` is complete. `arguments` must not be empty,
// which runCommandLine sees to; after a problem `line` may be half filled and is not to be used.
std::optional<std::string> parse(const std::vector<std::string>& arguments, CommandLine& line) {
  line.command = arguments.at(0);
  const auto known = knownOptions().find(line.command);
  if (known == knownOptions().end()) return "unknown command " + line.command;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (known->second.flags.contains(option)) {
      line.flags.insert(option);
    } else if (known->second.valued.contains(option)) {
      // The next argument is taken as the value whatever it looks like, so "--to --data-dir"
      // stores "--data-dir" as the target. Only the end of the arguments counts as a missing
      // value.
      if (i + 1 >= arguments.size()) return option + " needs a value";
      const std::string& value = arguments[++i];
      // These two may be repeated, so their values are collected in order. add-company also has a
      // --name, but a single one, which goes to `values` like the others.
      if (option == "--allow-origin" || (option == "--name" && line.command == "init-tls")) {
        line.origins.push_back(value);
      } else {
        // A repeated option replaces the earlier one: with "--port-like" options such as --listen
        // given twice, the last counts.
        line.values[option] = value;
      }
    } else {
      return "unknown option " + option + " for " + line.command;
    }
  }
  return std::nullopt;
}

// The fallback stands in only for an option that was not given; one given as an empty string stays
// empty.
std::string valueOr(const CommandLine& line, const std::string& option, std::string fallback = {}) {
  const auto found = line.values.find(option);
  return found == line.values.end() ? fallback : found->second;
}

// Names the first required option that is absent, looking among both values and flags. It asks
// only whether the option was given, so an empty value passes here. Options collected in `origins`
// are not seen.
std::optional<std::string> missingOption(const CommandLine& line,
                                         std::initializer_list<const char*> required) {
  for (const char* option : required) {
    if (!line.values.contains(option) && !line.flags.contains(option)) return option;
  }
  return std::nullopt;
}

// The first line of standard input, without its line end.
std::string readPassword() {
  std::string password;
  std::getline(std::cin, password);
  // getline removes the "\n" but leaves the "\r" of a Windows line end, which would otherwise
  // become part of the password. Input that ends at once gives an empty password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

// Falls back to the same default folder as dataDirOf, so a command that uses both works on one
// folder.
Result<Services> openFor(const CommandLine& line) {
  return openServices(valueOr(line, "--data-dir", defaultDataDir().string()));
}

// The port put into an office code when none is named. serve without --listen takes its port from
// http::ServerConfig instead, so the two must agree for the code init-tls prints to lead to the
// server.
constexpr int kDefaultPort = 47110;

// The host is held without brackets, as inet_pton needs it; whoever prints it in an address has to
// add them again for IPv6.
struct ListenAddress {
  std::string host;
  int port = 0;
};

// HOST:PORT, an IPv6 host in brackets.
std::optional<ListenAddress> parseListen(const std::string& listen) {
  // The last colon divides host and port, since an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080", and the host then loses its brackets.
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string portText = listen.substr(colon + 1);
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  // Text after the digits leaves `end` short of the terminator, so "80a" is refused. A number too
  // large for long comes back as the largest long and fails the range test. Port 0 is let through
  // for serve; officeCode refuses it itself.
  if (host.empty() || portText.empty() || *end != '\0' || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return ListenAddress{host, static_cast<int>(port)};
}

// Whether only this computer can reach `host`: 127.0.0.0/8, ::1 or localhost.
bool isLoopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Other names are not looked up and count as reachable from outside, even if they happen to lead
  // to this computer.
  return host == "localhost";
}

std::filesystem::path dataDirOf(const CommandLine& line) {
  return valueOr(line, "--data-dir", defaultDataDir().string());
}

// The office code of the certificate in `dataDir` for `host`:`port`.
Result<std::string> officeCodeFor(const std::filesystem::path& dataDir, const std::string& host, int port) {
  // The fingerprint is read from the certificate file on each call, so the code fits the
  // certificate that is there now. `port` must already lie within 0 to 65535, because the cast
  // below would silently cut a larger one.
  auto fingerprint = tls::certificateFingerprint(dataDir / tls::kCertificateFile);
  if (!fingerprint) return fingerprint.error();
  office_code::OfficeCode code;
  code.host = host;
  code.port = static_cast<std::uint16_t>(port);
  code.fingerprint = *fingerprint;
  return office_code::encode(code);
}

// The names are checked before the folder is touched, so a mistyped --name leaves nothing behind.
int initTls(const CommandLine& line) {
  const std::filesystem::path dataDir = dataDirOf(line);
  const std::filesystem::path certificate = dataDir / tls::kCertificateFile;
  const std::filesystem::path key = dataDir / tls::kKeyFile;
  std::error_code ignored;
  // Either file alone is enough to refuse. An office code carries the fingerprint of its
  // certificate, so replacing the certificate would make the codes already handed out useless.
  if (std::filesystem::exists(certificate, ignored) || std::filesystem::exists(key, ignored)) {
    return failure(internalError(
        certificate.string() + " already exists; to make a new one, stop the server and remove " +
        certificate.string() + " and " + key.string() +
        " (every computer of the office then needs the new office code)"));
  }
  std::vector<std::string> names;
  // Keeps the order given and drops repeats. The order matters: names.front() is the host that
  // goes into the office code.
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const std::string& name : line.origins) {
    std::string host = name;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    // An IPv6 address needs a test of its own because the host-name characters below have no
    // colon. An IPv4 address passes as a host name, being digits and dots; 253 is the longest a
    // DNS name can be in text.
    const bool isIpv6 = ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    const bool isHostName = !host.empty() && host.size() <= 253 &&
                            host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                                std::string::npos;
    if (!isIpv6 && !isHostName) {
      return usageError("--name takes a host name or an IP address, not \"" + name + "\"");
    }
    add(host);
  }
  add("127.0.0.1");
  add("localhost");
  // The folder is made private before the key is written into it, so the key never lies in a
  // folder still open to others.
  if (auto made = makeFolderPrivate(dataDir); !made) return failure(made.error());
  if (auto made = tls::makeSelfSignedCertificate(certificate, key, names); !made) {
    return failure(made.error());
  }
  auto code = officeCodeFor(dataDir, names.front(), kDefaultPort);
  if (!code) return failure(code.error());
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  std::printf("certificate for %s in %s\n", list.c_str(), certificate.c_str());
  std::printf("office code (for port %d; with another port: haulvane-server office-code --listen %s:PORT):\n%s\n",
              kDefaultPort, names.front().c_str(), code->c_str());
  return 0;
}

// Without --listen the host comes from the certificate itself, so the code can be printed again
// with no record of how init-tls was called.
int officeCode(const CommandLine& line) {
  const std::filesystem::path dataDir = dataDirOf(line);
  std::string host;
  int port = kDefaultPort;
  if (line.values.contains("--listen")) {
    const auto listen = parseListen(line.values.at("--listen"));
    // Port 0 lets serve pick a free port, but a code with it would lead nowhere.
    if (!listen || listen->port == 0) return usageError("--listen takes HOST:PORT with a port from 1 to 65535");
    host = listen->host;
    port = listen->port;
  } else {
    auto names = tls::certificateNames(dataDir / tls::kCertificateFile);
    if (!names) {
      return failure(internalError(names.error().message + "\nmake a certificate first: haulvane-server init-tls --name <host>"));
    }
    if (names->empty()) return usageError("the certificate names no host; give --listen HOST:PORT");
    host = names->front();
  }
  // The certificate is needed even when --listen names the host, since the fingerprint comes from
  // it.
  auto code = officeCodeFor(dataDir, host, port);
  if (!code) return failure(code.error());
  std::printf("%s\n", code->c_str());
  return 0;
}

// The order of the steps matters: signals are blocked before threads start, the folder is locked
// before the store is opened, and the port is bound before the address is printed. It returns only
// when serving could not start or broke off; a stop signal ends the process from the waiting
// thread.
int serve(const CommandLine& line) {
  http::ServerConfig config;
  if (line.values.contains("--listen")) {
    const auto listen = parseListen(line.values.at("--listen"));
    if (!listen) return usageError("--listen takes HOST:PORT with a port from 0 to 65535");
    config.host = listen->host;
    config.port = listen->port;
  }
  // With a certificate every connection is TLS; without one, only this computer may connect.
  const std::filesystem::path dataDir = dataDirOf(line);
  std::error_code ignored;
  const bool hasCertificate = std::filesystem::exists(dataDir / tls::kCertificateFile, ignored);
  if (hasCertificate) {
    config.tlsCertificate = dataDir / tls::kCertificateFile;
    config.tlsKey = dataDir / tls::kKeyFile;
  } else if (!isLoopback(config.host)) {
    // The suggested command repeats --data-dir when it was given, so the certificate ends up in
    // the folder this command looks in.
    std::fprintf(stderr,
                 "haulvane-server: without a certificate the server listens only on the loopback "
                 "address (127.0.0.1), so that nothing crosses the network unencrypted.\n"
                 "Make one for the name or address by which the office's computers reach this one:\n"
                 "  haulvane-server init-tls --name <host>%s\n",
                 line.values.contains("--data-dir") ? (" --data-dir " + dataDir.string()).c_str() : "");
    return 1;
  }
  // Appended, so origins that the configuration already holds stay allowed.
  for (const std::string& origin : line.origins) config.allowedOrigins.push_back(origin);

  // SIGINT and SIGTERM are taken by one waiting thread, which stops the server; every other
  // thread (started after this) keeps them blocked.
  sigset_t stopSignals;
  // sigwait relies on these signals being blocked: a thread that left them open would take the
  // default action, and the process would die with requests half answered.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit the mask, so this has to stay ahead of whatever starts one. A signal that
  // arrives before the waiting thread exists stays pending and is taken once it calls sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // A second server on the folder would run beside the first unnoticed (on another port), with
  // a password-check throttle, a set-up code and daily backups of its own. It is refused before
  // it opens anything.
  auto lock = DataFolderLock::acquire(dataDir, "serve");
  // The lock stays with this function until it ends. Status 409 is treated as a folder in use and
  // gets advice on what to do; another failure is printed as it is.
  if (!lock) {
    if (lock.error().status != 409) return failure(lock.error());
    std::fprintf(stderr,
                 "haulvane-server: %s.\nOnly one server may use a data folder at a time: stop that one "
                 "first, or give this one another --data-dir.\n",
                 lock.error().message.c_str());
    return 1;
  }
  // A relative --backups is resolved against the directory the command was started in, once,
  // before serving begins.
  const std::filesystem::path backupsDir =
      std::filesystem::absolute(valueOr(line, "--backups", (dataDir / "backups").string()));

  auto services = openFor(line);
  if (!services) return failure(services.error());
  // A server without any company can be set up from the application: from this computer
  // freely, from another one with this code, which only whoever reads the log learns.
  auto companies = services->accounts->companyCount();
  // Failing to count is not the same as counting zero: the first stops the start, the second opens
  // the set-up.
  if (!companies) return failure(companies.error());
  // Must be set before the server is constructed with the configuration. With a company present it
  // stays empty, which is what the message further down goes by.
  if (*companies == 0) config.setupCode = accounts::newSetupCode();
  // The server is given the services by dereferencing what `services` holds, so `services` is
  // declared before it and is destroyed after it.
  http::HttpServer server(*services->documents, *services->accounts, *services->tokens, config);
  // With port 0 the real number is known only after this, so the lines below print *port and not
  // config.port.
  auto port = server.bind();
  if (!port) return failure(port.error());

  // After a stop signal, the process ends as soon as no request is being answered: waiting
  // for idle keep-alive connections to time out would only delay it. Every confirmed write
  // is already on disk, so the database needs nothing more.
  std::atomic<bool> stopping = false;
  // Works on this function's locals by reference, so on a stop serve waits in join and does not
  // return while they are in use.
  std::thread signalWaiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    // Set before stop(), because run() may return at once and the main thread then reads it; the
    // other way round a normal stop could be reported as a failure.
    stopping = true;
    server.stop();
    // Checks at 5 ms steps, at most 1,000 times, so a request that does not finish holds the end
    // up for about five seconds.
    for (int waited = 0; !server.idle() && waited < 5'000; waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "haulvane-server stopped\n");
    // _exit skips the flushing and the destructors of a normal exit, so output still buffered
    // would be lost without these two calls.
    std::fflush(stderr);
    std::fflush(stdout);
    ::_exit(0);
  });
  const bool ipv6 = config.host.find(':') != std::string::npos;
  std::printf("haulvane-server listening on %s://%s%s%s:%d (data in %s)\n", hasCertificate ? "https" : "http",
              ipv6 ? "[" : "", config.host.c_str(), ipv6 ? "]" : "", *port, dataDir.c_str());
  // A wildcard means listening on all interfaces and is no address another computer could connect
  // to, so no office code is made from it.
  const bool wildcard = config.host == "0.0.0.0" || config.host == "::";
  if (hasCertificate && !wildcard) {
    // A code that cannot be made is left out without a message and does not keep the server from
    // starting; office-code prints it with the reason.
    if (auto code = officeCodeFor(dataDir, config.host, *port)) std::printf("office code: %s\n", code->c_str());
  }
  if (!config.setupCode.empty()) {
    std::printf("no company yet: set it up from the application on this computer, or from another "
                "one with the set-up code %s\n",
                config.setupCode.c_str());
  }
  // Once a day, while it serves; the folder (perhaps a drive not plugged in yet) is made when a
  // backup is due.
  const backup::DailyBackups dailyBackups(dataDir / kDatabaseFile, backupsDir, {}, [](const std::string& logLine) {
    std::fprintf(stderr, "%s\n", logLine.c_str());
  });
  std::printf("daily backups go to %s\n", backupsDir.c_str());
  // Standard output into a file or pipe is buffered, and run() does not return while the server
  // works; without this the address and the set-up code might not show up in a log.
  std::fflush(stdout);
  // Blocks until stop() is called or serving breaks off; `stopping` tells the two apart.
  server.run();
  if (stopping) {
    signalWaiter.join();  // ends the process
  }
  // The waiting thread still sits in sigwait here, and destroying a std::thread that is neither
  // joined nor detached would abort the program.
  signalWaiter.detach();
  std::fprintf(stderr, "haulvane-server: serving failed\n");
  return 1;
}

// An online copy, so it needs no lock: the server may go on serving the folder meanwhile.
int backUp(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--to"})) return usageError(*missing + " is required");
  const std::filesystem::path dataDir = dataDirOf(line);
  const std::filesystem::path target = std::filesystem::absolute(valueOr(line, "--to"));
  std::error_code error;
  if (std::filesystem::exists(target, error)) {
    return failure(badRequest(target.string() + " already exists; name a new file (no backup is replaced)"));
  }
  // Tested before copying, so a wrong --data-dir is reported as a folder without a store and not
  // as a failed backup.
  if (!std::filesystem::exists(dataDir / kDatabaseFile, error)) {
    return failure(notFound("there is no store in " + dataDir.string()));
  }
  // A failed backup also comes back as a record, with `ok` false, and is recorded like a good one.
  const backup::BackupRecord record = backup::makeBackup(dataDir / kDatabaseFile, target);
  // Not being able to note the result is only reported: the exit status speaks for the copy
  // itself.
  if (auto recorded = backup::recordLastBackup(dataDir, record); !recorded) {
    std::fprintf(stderr, "haulvane-server: %s\n", recorded.error().message.c_str());
  }
  std::fprintf(record.ok ? stdout : stderr, "%s\n", backup::summaryOf(record).c_str());
  return record.ok ? 0 : 1;
}

int restore(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--from"})) return usageError(*missing + " is required");
  const std::filesystem::path dataDir = dataDirOf(line);
  // Taken before the backup is looked at and held until the function returns, so no server can
  // start on the folder while the store is being replaced. restoreStore is handed the lock as
  // well.
  auto lock = DataFolderLock::acquire(dataDir, "restore");
  if (!lock) {
    if (lock.error().status != 409) return failure(lock.error());
    std::fprintf(stderr,
                 "haulvane-server: %s.\nStop the server before restoring (systemctl --user stop "
                 "haulvane-server), then restore and start it again.\n",
                 lock.error().message.c_str());
    return 1;
  }
  const std::filesystem::path from = std::filesystem::absolute(valueOr(line, "--from"));
  auto restored = backup::restoreStore(*lock, dataDir / kDatabaseFile, from);
  if (!restored) return failure(restored.error());
  std::printf("restored %s into %s\n", from.c_str(), (dataDir / kDatabaseFile).c_str());
  // Empty when no earlier store was put aside, and then there is nothing to tell.
  if (restored->keptAside) {
    std::printf("the store as it was is kept as %s; remove it once the restored store is right\n",
                restored->keptAside->c_str());
  }
  return 0;
}

int addCompany(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--id", "--name"})) return usageError(*missing + " is required");
  // Filled by position, so the order must match the fields of accounts::CompanyInput; two swapped
  // strings would still compile. Options not given become empty strings.
  accounts::CompanyInput company{
      valueOr(line, "--id"),     valueOr(line, "--name"),    valueOr(line, "--address1"),
      valueOr(line, "--address2"), valueOr(line, "--city"),  valueOr(line, "--state"),
      valueOr(line, "--pincode"), valueOr(line, "--gstin"),  valueOr(line, "--phone"),
      valueOr(line, "--logo-link")};
  auto services = openFor(line);
  if (!services) return failure(services.error());
  // The company goes in first, so one that is refused here gets no detail document.
  if (auto added = services->accounts->addCompany(company); !added) return failure(added.error());

  // The company-detail document the consignment note prints its header from.
  if (auto written = accounts::writeCompanyDetail(*services->documents, company,
                                                  accounts::kAdministratorWriter);
      !written) {
    return failure(written.error());
  }
  // Printed only after both steps succeeded, so a script that reads an id can rely on the document
  // too.
  std::printf("%s\n", company.id.c_str());
  return 0;
}

int addUser(const CommandLine& line) {
  // --password-stdin is asked for but carries nothing: it makes the caller say that the password
  // comes by standard input, on which the command will wait.
  if (auto missing = missingOption(
          line, {"--company", "--phone", "--full-name", "--user-name", "--password-stdin"})) {
    return usageError(*missing + " is required");
  }
  // Also filled by position. Without --owner the last field is false.
  const accounts::UserInput user{valueOr(line, "--company"), valueOr(line, "--phone"),
                                 valueOr(line, "--full-name"), valueOr(line, "--user-name"),
                                 valueOr(line, "--app-name", "HAULVANE"), line.flags.contains("--owner")};
  // Read before the services are opened, so the store is not held open while someone types.
  const std::string password = readPassword();
  auto services = openFor(line);
  if (!services) return failure(services.error());
  auto id = services->accounts->addUser(user, password);
  if (!id) return failure(id.error());
  std::printf("%s\n", id->c_str());
  return 0;
}

int setPassword(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--user", "--password-stdin"})) {
    return usageError(*missing + " is required");
  }
  const std::string password = readPassword();
  auto services = openFor(line);
  if (!services) return failure(services.error());
  const std::string user = valueOr(line, "--user");
  // The password changes before the sessions end. The other way round, a sign-in with the old
  // password between the two steps would leave a session that outlives the change.
  if (auto set = services->accounts->setPassword(user, password); !set) return failure(set.error());
  // Whoever signed in with the old password is signed out.
  if (auto ended = services->tokens->endSessions(user); !ended) {
    std::fprintf(stderr, "haulvane-server: the password was changed, but the sessions of the "
                         "user could not be ended; run sign-out-everywhere --user %s\n",
                 user.c_str());
    // The exit status is 1 although the new password is in force, so a script notices that old
    // sessions may still be open.
    return failure(ended.error());
  }
  return 0;
}

int signOutEverywhere(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--user"})) return usageError(*missing + " is required");
  auto services = openFor(line);
  if (!services) return failure(services.error());
  const std::string user = valueOr(line, "--user");
  // Asked first so that a mistyped id is reported and does not look like a successful sign-out.
  // The outer result tells whether the lookup worked, the inner one whether the user exists.
  auto exists = services->accounts->userExists(user);
  if (!exists) return failure(exists.error());
  if (!*exists) return failure(notFound("no user with id \"" + user + "\""));
  if (auto ended = services->tokens->endSessions(user); !ended) return failure(ended.error());
  return 0;
}

int listUsers(const CommandLine& line) {
  auto services = openFor(line);
  if (!services) return failure(services.error());
  auto users = services->accounts->listUsers();
  if (!users) return failure(users.error());
  // The column names must stay in the order of the arguments below; fields are separated by tabs,
  // so names with spaces remain one column.
  std::printf("id\tcompanyId\tappName\tphoneNo\tfullName\tuserName\tlastActive\n");
  for (const json& user : *users) {
    // An entry has to hold these seven keys with these types: reading a key that is absent from a
    // const JSON object is undefined, and get throws when the type differs.
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%lld\n", user["id"].get<std::string>().c_str(),
                user["companyId"].get<std::string>().c_str(),
                user["appName"].get<std::string>().c_str(),
                user["phoneNo"].get<std::string>().c_str(),
                user["fullName"].get<std::string>().c_str(),
                user["userName"].get<std::string>().c_str(),
                static_cast<long long>(user["lastActive"].get<std::int64_t>()));
  }
  return 0;
}

int mintToken(const CommandLine& line) {
  if (auto missing = missingOption(line, {"--user", "--company"})) {
    return usageError(*missing + " is required");
  }
  std::int64_t validSeconds = 3600;
  if (line.values.contains("--valid-seconds")) {
    try {
      // stoll throws both for text that does not start with a number and for one beyond 64 bits;
      // the catch below turns either into a usage error.
      validSeconds = std::stoll(valueOr(line, "--valid-seconds"));
    } catch (const std::exception&) {
      return usageError("--valid-seconds takes a whole number of seconds");
    }
  }
  // The company id becomes part of the path "HAULVANE/{company}" that requests are held to, so an
  // id such as "a/b", which would add a level, is refused before a token is made.
  if (!accounts::isValidCompanyId(valueOr(line, "--company"))) {
    return usageError("company ids are letters, digits, \"_\" and \"-\"");
  }
  auto services = openFor(line);
  if (!services) return failure(services.error());
  auth::Identity identity{valueOr(line, "--user"), valueOr(line, "--company")};
  // The identity must carry the user's current generation before the token is minted from it, so
  // it is read from the token service here and not left at its default.
  auto generation = services->tokens->currentGeneration(identity.userId);
  if (!generation) return failure(generation.error());
  identity.generation = *generation;
  const std::string token =
      services->tokens->mintCustomToken(identity, auth::nowSeconds(), validSeconds);
  std::printf("%s\n", token.c_str());
  return 0;
}

}  // namespace

// Help is dealt with before parse, which would call it an unknown command. Asked for, it goes to
// standard output with status 0; with no arguments at all the same text goes to standard error
// with status 2.
int runCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h" ||
      arguments[0] == "help") {
    std::fputs(kUsage, arguments.empty() ? stderr : stdout);
    return arguments.empty() ? 2 : 0;
  }
  CommandLine line;
  if (auto problem = parse(arguments, line)) return usageError(*problem);
  if (line.command == "serve") return serve(line);
  if (line.command == "init-tls") return initTls(line);
  if (line.command == "office-code") return officeCode(line);
  if (line.command == "backup") return backUp(line);
  if (line.command == "restore") return restore(line);
  if (line.command == "add-company") return addCompany(line);
  if (line.command == "add-user") return addUser(line);
  if (line.command == "set-password") return setPassword(line);
  if (line.command == "sign-out-everywhere") return signOutEverywhere(line);
  if (line.command == "mint-token") return mintToken(line);
  // parse let through only names in knownOptions, so what remains here is list-users. A command
  // added there needs a line above as well, or it would print the users.
  return listUsers(line);
}

}  // namespace haulvane::server
