/*
 * Keeps the user's choice of server, opens the tunnel for an office code and tracks whether that
 * server presents the right certificate. start() and save() set saved_ and call useSaved(), which
 * replaces the tunnel and goes on to checkSaved(); the outcome arrives later on the main context
 * and settle() hands it to the callers queued by current(). An unreachable server is tried again
 * by a timer. generation_ ties each check to the choice it was started for, so a late result
 * cannot overwrite a newer state. test() touches none of this state.
 */
#include "server_trust.h"

#include <cstdio>
#include <utility>

#include "server_probe.h"
#include "user_config.h"

namespace haulvane::host {
namespace {

// While the office server cannot be reached, it is checked again this often, so that the state
// the document shows follows it once it is back. (The door needs no retry: every connection
// through it is checked on its own.)
constexpr guint kRetrySeconds = 15;

const char* trustName(int trust) {
  // Indexed by the value of ServerTrust::Trust, so the names must stay in the order of that enum.
  static constexpr const char* kNames[] = {"default", "address", "checking", "trusted", "mismatch", "unreachable"};
  return kNames[trust];
}

PinnedServer pinnedServerOf(const ServerSetting& setting) {
  // The setting must have a fingerprint, as dereferencing an empty optional is undefined. The
  // callers check this first.
  return {setting.host, setting.port, *setting.fingerprint};
}

}  // namespace

ServerTrust::ServerTrust(std::filesystem::path choiceFile)
    : choiceFile_(std::move(choiceFile)), self_(std::make_shared<ServerTrust*>(this)) {}

ServerTrust::~ServerTrust() {
  // The timer holds a plain pointer to this object and must not outlive it.
  if (retrySource_ != 0) g_source_remove(retrySource_);
}

void ServerTrust::start() {
  const StoredServerChoice stored = readServerChoice(choiceFile_);
  if (!stored.problem.empty()) {
    std::fprintf(stderr, "haulvane: %s; using the built-in server\n", stored.problem.c_str());
  }
  if (stored.server) {
    ParsedServerEntry parsed = parseServerEntry(*stored.server);
    if (parsed.setting) {
      // When the file is unreadable or its entry is refused, saved_ stays empty, which means the
      // built-in server.
      saved_ = std::move(parsed.setting);
    } else {
      std::fprintf(stderr, "haulvane: the saved server \"%s\" is not usable (%s); using the built-in server\n",
                   stored.server->c_str(), parsed.message.c_str());
    }
  }
  useSaved();
}

void ServerTrust::useSaved() {
  // The old door closes first, with every connection through it.
  tunnel_.reset();
  if (saved_ && saved_->fingerprint) {
    std::string problem;
    tunnel_ = OfficeTunnel::open(pinnedServerOf(*saved_), problem);
    if (!tunnel_) {
      // checkSaved() is not reached on this path, so the generation is raised here: a check still
      // running for the previous choice must not report its result for this one.
      ++generation_;
      trust_ = Trust::Unreachable;
      message_ = "The office server cannot be reached from this application: " + problem;
      std::fprintf(stderr, "haulvane: %s\n", message_.c_str());
      if (retrySource_ == 0) retrySource_ = g_timeout_add_seconds(kRetrySeconds, retry, this);
      // Callers may still be queued from a check that the new choice has made obsolete; they get
      // this state instead.
      settle();
      return;
    }
  }
  checkSaved();
}

void ServerTrust::checkSaved() {
  // A save during check 3 makes this 4. The result of check 3 is then dropped, and those who were
  // waiting for it are answered when check 4 settles.
  ++generation_;
  message_.clear();
  if (!saved_ || !saved_->fingerprint) {
    trust_ = saved_ ? Trust::Address : Trust::Default;
    settle();
    return;
  }
  trust_ = Trust::Checking;
  const unsigned generation = generation_;
  const std::weak_ptr<ServerTrust*> alive = self_;
  connectPinned(pinnedServerOf(*saved_), nullptr, Waiting::Bounded, [alive, generation](PinnedConnection result) {
    // Comes before the test for a stale result, so that a dropped check closes its connection too.
    // The check needs only the outcome; the document's traffic goes through the tunnel.
    if (result.stream) g_io_stream_close(result.stream.get(), nullptr, nullptr);
    const auto self = alive.lock();
    if (!self || generation != (*self)->generation_) return;
    ServerTrust& trust = **self;
    trust.message_ = result.message;
    switch (result.outcome) {
      case CertificateCheck::Matched: trust.trust_ = Trust::Trusted; break;
      // Unlike an unreachable server, a mismatch starts no timer: it stands until the next save or
      // start.
      case CertificateCheck::Mismatch:
        trust.trust_ = Trust::Mismatch;
        std::fprintf(stderr, "haulvane: %s (%s)\n", trust.message_.c_str(), trust.saved_->entry.c_str());
        break;
      case CertificateCheck::Unreachable:
        trust.trust_ = Trust::Unreachable;
        if (trust.retrySource_ == 0) trust.retrySource_ = g_timeout_add_seconds(kRetrySeconds, retry, &trust);
        break;
    }
    trust.settle();
  });
}

void ServerTrust::settle() {
  const nlohmann::json state = describe();
  // The queue is emptied before the first call, so an answer that calls current() or save() in
  // turn cannot change the list being walked. trust_ must have left Checking by now.
  for (const JsonAnswer& answer : std::exchange(waiting_, {})) answer(state);
}

gboolean ServerTrust::retry(gpointer data) {
  auto* self = static_cast<ServerTrust*>(data);
  // The source ends with this call. Were the old id kept, no further retry could be scheduled and
  // the destructor would remove a source that no longer exists.
  self->retrySource_ = 0;
  // A save does not cancel the timer, so the state may have changed since it was set.
  if (self->trust_ == Trust::Unreachable) {
    // Only a missing tunnel is opened anew. An existing one stays, which keeps its address and the
    // connections through it.
    if (self->saved_ && self->saved_->fingerprint && !self->tunnel_) {
      self->useSaved();
    } else {
      self->checkSaved();
    }
  }
  return G_SOURCE_REMOVE;
}

nlohmann::json ServerTrust::describe() const {
  nlohmann::json state{{"trust", trustName(static_cast<int>(trust_))}, {"message", message_}};
  if (saved_) {
    state["entry"] = saved_->entry;
    state["baseUrl"] = saved_->baseUrl();
    // Without its door (no port to be had), the document is pointed at the server itself,
    // where WebKit refuses the certificate: it fails as when the server is away, and never
    // falls back to another server.
    state["serviceUrl"] = tunnel_ ? tunnel_->url() : saved_->baseUrl();
    state["officeCode"] = saved_->fingerprint.has_value();
  } else {
    state["entry"] = nullptr;
    state["baseUrl"] = nullptr;
    state["serviceUrl"] = nullptr;
    state["officeCode"] = false;
  }
  return state;
}

void ServerTrust::current(JsonAnswer answer) {
  if (trust_ == Trust::Checking) {
    waiting_.push_back(std::move(answer));
    return;
  }
  answer(describe());
}

void ServerTrust::test(const std::string& entry, JsonAnswer answer) {
  ParsedServerEntry parsed = parseServerEntry(entry);
  if (!parsed.setting) {
    answer({{"ok", false}, {"reason", "entry"}, {"message", parsed.message}});
    return;
  }
  const ServerSetting setting = std::move(*parsed.setting);
  nlohmann::json found{{"ok", true},
                       {"entry", setting.entry},
                       {"baseUrl", setting.baseUrl()},
                       {"officeCode", setting.fingerprint.has_value()}};
  // Without a fingerprint there is nothing to compare, so the entry is accepted on its form alone
  // and no connection is made.
  if (!setting.fingerprint) {
    answer(found);
    return;
  }
  // The callback captures no pointer to this object, so it may run after the object is gone.
  probeServer(pinnedServerOf(setting), [found = std::move(found), answer = std::move(answer)](ServerProbe probe) mutable {
    if (probe.outcome == CertificateCheck::Matched) {
      // What the server says it is: the document names it in its answer to the test.
      found["server"] = probe.status ? *probe.status : nlohmann::json(nullptr);
      answer(found);
      return;
    }
    const bool mismatch = probe.outcome == CertificateCheck::Mismatch;
    answer({{"ok", false},
            {"reason", mismatch ? "mismatch" : "unreachable"},
            {"entry", found["entry"]},
            {"message", probe.message}});
  });
}

void ServerTrust::save(const std::optional<std::string>& entry, JsonAnswer answer) {
  std::optional<ServerSetting> setting;
  // Blank text counts as no entry, although parseServerEntry would refuse it.
  const bool useDefault = !entry || entry->find_first_not_of(" \t\r\n") == std::string::npos;
  if (!useDefault) {
    ParsedServerEntry parsed = parseServerEntry(*entry);
    if (!parsed.setting) {
      answer({{"ok", false}, {"reason", "entry"}, {"message", parsed.message}});
      return;
    }
    setting = std::move(parsed.setting);
  }
  // The file is written before anything in memory changes. If that fails, the previous choice and
  // its tunnel stay in force.
  const std::string problem =
      writeServerChoice(choiceFile_, setting ? std::optional<std::string>(setting->entry) : std::nullopt);
  if (!problem.empty()) {
    answer({{"ok", false}, {"reason", "file"}, {"message", "The choice could not be saved: " + problem}});
    return;
  }
  saved_ = std::move(setting);
  useSaved();
  // Confirms only that the choice is kept. The check may still be running or may fail; current()
  // tells its outcome.
  answer({{"ok", true}, {"entry", saved_ ? nlohmann::json(saved_->entry) : nlohmann::json(nullptr)}});
}

}  // namespace haulvane::host
