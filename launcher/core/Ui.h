// The window seam: what the core tells the player and asks of them. The core calls these from the
// thread it runs on; a front end that runs the core on a worker thread marshals each call to its
// window thread (askConsent waits for the answer). Every text is UTF-8 and already plain
// (see Text.h): labels show it as plain text, never as markup.
#pragma once

#include "Events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A server as the window offers it.
struct ServerChoice {
    std::string group;      // the group it is listed under, shown; empty: none
    std::string name;       // shown
    std::string host;       // plain; usable only when playable
    std::string port;
    std::string notice;     // the notice address, shown
    std::string home;       // the home page address
    bool playable = false;       // host and port are what the game program may be handed
    bool noticeOpens = false;    // the notice address is http or https and may be opened
    bool homeOpens = false;      // the same for the home page
};

// What is being applied: the entry (index of count) and its bytes so far.
struct UpdateProgress {
    std::string file;                    // "Data/a.dat"
    int index = 0, count = 0;            // 1-based index among the entries being applied
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;  // when the server announced a length
};

// The check of the client's files: files and bytes digested so far of all, and the speed.
struct CheckProgress {
    std::uint64_t filesDone = 0, files = 0;
    std::uint64_t bytesDone = 0, bytes = 0;
    double mibPerSecond = 0;
};

class LauncherUi {
public:
    virtual ~LauncherUi() = default;
    // One line of the report ("applied: Data/a.dat", "error: ..."): the headless output.
    virtual void reportLine(const std::string& line) = 0;
    // What happened; by default its line is reported. A window renders it for the player instead.
    virtual void event(const LauncherEvent& e)
    {
        if (!e.line.empty()) reportLine(e.line);
    }
    // The update in progress; called often (every piece), a front end may drop some.
    virtual void progress(const UpdateProgress&) {}
    // The check in progress; called a few times a second at most.
    virtual void checkProgress(const CheckProgress&) {}
    // Whether the updates may be applied now.
    virtual bool askConsent(const std::string& question) = 0;
    // The servers of the list, once it has been read (none when it could not be fetched or read).
    virtual void showServers(const std::vector<ServerChoice>&) {}
    // A message box to the player.
    virtual void tell(const std::string& message, bool warning) { (void)message; (void)warning; }
};

// Passes everything on to another LauncherUi (none: to nothing) and keeps the last failure, for the
// message that ends a step. passFailures false: a failure is kept and not passed on, for the caller
// to say it in its own words.
class FailureKeeper : public LauncherUi {
public:
    explicit FailureKeeper(LauncherUi* inner, bool passFailures = true) : inner_(inner), passFailures_(passFailures) {}
    void reportLine(const std::string& line) override
    {
        if (inner_) inner_->reportLine(line);
    }
    void event(const LauncherEvent& e) override
    {
        if (e.kind == EventKind::Failure) {
            lastFailure = e;
            if (!passFailures_) return;
        }
        if (inner_) inner_->event(e);
    }
    void progress(const UpdateProgress& p) override
    {
        if (inner_) inner_->progress(p);
    }
    void checkProgress(const CheckProgress& p) override
    {
        if (inner_) inner_->checkProgress(p);
    }
    bool askConsent(const std::string& question) override { return inner_ && inner_->askConsent(question); }
    void showServers(const std::vector<ServerChoice>& servers) override
    {
        if (inner_) inner_->showServers(servers);
    }
    void tell(const std::string& message, bool warning) override
    {
        if (inner_) inner_->tell(message, warning);
    }
    std::optional<LauncherEvent> lastFailure;

private:
    LauncherUi* inner_;
    bool passFailures_;
};
