#include <flow/Station.h>

#include <cooler/PackageFile.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Flow {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait between looks holds off a stop.
constexpr std::chrono::milliseconds StopCheckEvery{20};

StationCooler NamedCooler(const Cooler::Link& link) {
    return {link.Port(), link.Serial(), link.Node(), link.ProductId(), {}};
}

StationCooler RefusedNamed(const Cooler::Failure& failure) {
    StationCooler cooler;
    cooler.node = failure.node;
    if (!failure.node.empty()) {
        Cooler::NodeNames names = Cooler::NamesOfNode(failure.node);
        cooler.port = std::move(names.port);
        cooler.serial = std::move(names.serial);
    }
    if (failure.step == Cooler::FailedStep::OpenRefused) {
        cooler.productId = static_cast<unsigned int>(failure.value);
    }
    return cooler;
}

// The version as the check read it, in its text even where the banner did not need one; empty
// where no reply told it.
std::string FirmwareText(const CoolerState& state) {
    if (state.versionFailure.Failed()) {
        return {};
    }
    return state.versionText.empty() ? Cooler::VersionText(state.version / 10, state.version % 10)
                                     : state.versionText;
}

class Station {
public:
    Station(const StationOptions& options, const StationEvents& events)
        : options_(options), events_(events), package_(options.package) {}
    // Whatever ended the run, no job's thread outlives it.
    ~Station() { EndEveryJob(); }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    StationTotals Run() {
        if (std::optional<JobOutcome> refused =
                PackageRefusal(package_, options_.package, options_.log)) {
            return {0, false, std::move(refused)};
        }
        while (!Stopped() && !Finishing()) {
            Look();
            if (options_.once) {
                break;
            }
            WaitForNextLook();
        }
        if (options_.once && options_.verify) {
            Verify();
        }
        EndEveryJob();
        return {ends_, Stopped(), std::nullopt};
    }

private:
    struct Job {
        std::string key;
        StationCooler cooler;
        Cooler::Link link;
        std::thread thread;
        bool ended = false;
        // For a cooler back from its reset: asked its version, not flashed; how it was sent, and
        // when.
        std::optional<FlashedCooler> flashed;
        StationCooler sentAs;
        Clock::time_point sent;
    };

    // A cooler sent a package, until it comes back from its reset.
    struct Awaited {
        FlashedCooler flashed;
        StationCooler cooler;
        Clock::time_point sent;
        bool gone = false;
        // Why it did not open when last seen back, as a cooler mid-reset may not.
        std::optional<Cooler::Failure> refusedBack;
    };

    // After the uploads of a run `once`: looks until every cooler sent came back or its time ran
    // out; the look takes no new cooler meanwhile.
    void Verify() {
        {
            const std::lock_guard lock(lock_);
            verifying_ = true;
        }
        while (!Stopped() && !Finishing() && (JobsRunning() || Awaiting())) {
            WaitForNextLook();
            Look();
            TellOverdue();
        }
    }

    bool Awaiting() {
        const std::lock_guard lock(lock_);
        return !awaited_.empty();
    }

    bool JobsRunning() {
        const std::lock_guard lock(lock_);
        return std::any_of(jobs_.begin(), jobs_.end(),
                           [](const auto& entry) { return !entry.second->ended; });
    }

    // The coolers whose wait ran out are told as not back.
    void TellOverdue() {
        std::vector<Awaited> overdue;
        {
            const std::lock_guard lock(lock_);
            const Clock::time_point now = Clock::now();
            for (auto entry = awaited_.begin(); entry != awaited_.end();) {
                if (now - entry->sent >= *options_.verify) {
                    overdue.push_back(std::move(*entry));
                    entry = awaited_.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        for (const Awaited& awaited : overdue) {
            StationInstall install;
            install.cooler = awaited.cooler;
            install.outcome.end = InstallEnd::NotBack;
            if (awaited.refusedBack) {
                install.outcome.end = InstallEnd::NoAnswer;
                install.outcome.failure = *awaited.refusedBack;
            }
            install.outcome.waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - awaited.sent);
            TellInstall(install);
        }
    }

    // The cooler awaited that `cooler` is, back from its reset, taken off the awaited; none when
    // it is no awaited cooler or has not been reset yet. The caller holds lock_.
    std::optional<Awaited> BackFromReset(const StationCooler& cooler,
                                         const std::map<unsigned int, std::size_t>& ofProduct) {
        for (auto entry = awaited_.begin(); entry != awaited_.end(); ++entry) {
            const auto count = ofProduct.find(cooler.productId);
            if (!IsSameCooler(entry->flashed, {cooler.port, cooler.serial, cooler.node},
                              cooler.productId, count == ofProduct.end() ? 0 : count->second)) {
                continue;
            }
            if (!entry->gone && cooler.node == entry->flashed.names.node) {
                return std::nullopt;
            }
            Awaited back = std::move(*entry);
            awaited_.erase(entry);
            return back;
        }
        return std::nullopt;
    }

    // Every awaited cooler that no cooler of this look is has gone.
    void MarkGone(const std::vector<StationCooler>& seen,
                  const std::map<unsigned int, std::size_t>& ofProduct) {
        const std::lock_guard lock(lock_);
        for (Awaited& awaited : awaited_) {
            awaited.gone =
                awaited.gone || std::none_of(seen.begin(), seen.end(), [&](const auto& c) {
                    return IsSameCooler(awaited.flashed, {c.port, c.serial, c.node}, c.productId,
                                        ofProduct.at(c.productId));
                });
        }
    }

    bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }
    bool Finishing() const { return options_.finish != nullptr && options_.finish->load(); }

    // One look at the coolers present: new ones are flashed, refused ones told, and the ones
    // that have gone are forgotten, so that they are flashed again when they come back.
    void Look() {
        ReapEndedJobs();
        std::uint64_t look = 0;
        {
            const std::lock_guard lock(lock_);
            look = ++looks_;
        }
        Cooler::Sweep sweep = Cooler::OpenEvery();
        std::vector<StationCooler> seen;
        std::map<unsigned int, std::size_t> ofProduct;
        for (const Cooler::Link& link : sweep.coolers) {
            seen.push_back(NamedCooler(link));
        }
        for (const Cooler::Failure& failure : sweep.refused) {
            seen.push_back(RefusedNamed(failure));
        }
        for (const StationCooler& cooler : seen) {
            ++ofProduct[cooler.productId];
        }
        std::set<std::string> present;
        for (Cooler::Link& link : sweep.coolers) {
            Take(std::move(link), present, ofProduct);
        }
        for (const Cooler::Failure& failure : sweep.refused) {
            TellRefusal(failure, present);
        }
        MarkGone(seen, ofProduct);
        Forget(present, look);
    }

    // A cooler that opened: flashed unless it is in flight or was dealt with while present.
    void Take(Cooler::Link link, std::set<std::string>& present,
              const std::map<unsigned int, std::size_t>& ofProduct) {
        StationCooler cooler = NamedCooler(link);
        const std::string key = StationKey(cooler);
        present.insert(key);
        const std::lock_guard lock(lock_);
        // Once it opens, a cooler that is refused again later is told again.
        refusals_.erase(key);
        if (jobs_.count(key) != 0 || Stopped() || Finishing()) {
            return; // the link's end closes this second open of it
        }
        std::optional<Awaited> back = BackFromReset(cooler, ofProduct);
        if (back) {
            settled_.erase(key);
            cooler.firmwareBefore = back->cooler.firmwareBefore;
        } else {
            ForgetIfReplugged(key, cooler.node);
        }
        if (!back && (settled_.count(key) != 0 || verifying_)) {
            return;
        }
        auto job = std::make_unique<Job>();
        job->key = key;
        job->cooler = std::move(cooler);
        job->link = std::move(link);
        if (back) {
            job->flashed = std::move(back->flashed);
            job->sentAs = std::move(back->cooler);
            job->sent = back->sent;
        }
        Job& started = *job;
        jobs_.emplace(key, std::move(job));
        started.thread = std::thread([this, &started] { RunJob(started); });
    }

    // A cooler back under another device path was unplugged and plugged in again, however soon.
    // The caller holds lock_.
    void ForgetIfReplugged(const std::string& key, const std::string& node) {
        const auto settled = settled_.find(key);
        if (settled != settled_.end() && settled->second.node != node) {
            settled_.erase(settled);
        }
    }

    // The cooler in flight at `node`, whose own open refuses a second one; null for none.
    const Job* InFlightAt(const std::string& node) const {
        for (const auto& [key, job] : jobs_) {
            if (!job->ended && !node.empty() && job->cooler.node == node) {
                return job.get();
            }
        }
        return nullptr;
    }

    // While the station verifies, a cooler awaited that did not open is one mid-reset (its node
    // still held, or reused for another cooler): it is still awaited, not told refused, and a
    // refusal after it went is kept for its end should it never open. The caller holds lock_.
    bool AwaitedRefusal(const StationCooler& cooler, const Cooler::Failure& failure) {
        if (!verifying_) {
            return false;
        }
        for (Awaited& awaited : awaited_) {
            if (IsSameCooler(awaited.flashed, {cooler.port, cooler.serial, cooler.node},
                             cooler.productId, 1)) {
                if (awaited.gone || cooler.node != awaited.flashed.names.node) {
                    awaited.refusedBack = failure;
                }
                return true;
            }
        }
        return false;
    }

    // A cooler that did not open is told once for each cause it shows.
    void TellRefusal(const Cooler::Failure& failure, std::set<std::string>& present) {
        std::unique_lock lock(lock_);
        if (const Job* ours = InFlightAt(failure.node)) {
            present.insert(ours->key);
            return;
        }
        StationCooler cooler = RefusedNamed(failure);
        const std::string key = StationKey(cooler);
        present.insert(key);
        if (AwaitedRefusal(cooler, failure)) {
            return;
        }
        const auto told = refusals_.find(key);
        if (told != refusals_.end() && told->second == failure.error) {
            return;
        }
        refusals_[key] = failure.error;
        lock.unlock();
        StationEnd end;
        end.cooler = std::move(cooler);
        end.verdict = StationVerdict::Refused;
        end.state = RefusedCooler(failure, options_.log);
        TellEnd(end);
    }

    // A cooler that ended while this look ran may not have been seen by it; it is forgotten only
    // once a later look misses it.
    void Forget(const std::set<std::string>& present, std::uint64_t look) {
        const std::lock_guard lock(lock_);
        std::erase_if(settled_, [&](const auto& entry) {
            return present.count(entry.first) == 0 && entry.second.look < look;
        });
        std::erase_if(refusals_,
                      [&](const auto& entry) { return present.count(entry.first) == 0; });
    }

    // A cooler back from its reset: its version tells whether it installed the package.
    void RunInstallCheck(Job& job) {
        StationInstall install;
        install.outcome = InstallOutcomeOf(*job.flashed, job.link);
        install.outcome.waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.sent);
        job.link.Close();
        if (WentAwayMidQuery(install.outcome)) {
            AwaitAgain(job);
            return;
        }
        install.cooler = job.cooler;
        if (install.outcome.end == InstallEnd::NoAnswer) {
            Log(options_.log, Severity::Warning,
                "version query after the reset failed: " + Describe(install.outcome.failure));
        }
        TellInstall(install);
        const std::lock_guard lock(lock_);
        job.ended = true;
        settled_[job.key] = {looks_, job.cooler.node};
    }

    // A cooler whose node went away while it was asked was one on its way out: it is awaited
    // again, gone, within the time left from its send.
    void AwaitAgain(Job& job) {
        Log(options_.log, Severity::Info,
            job.cooler.node + " went away while it was asked its version; waiting for it again");
        Awaited awaited;
        awaited.flashed = *job.flashed;
        awaited.cooler = job.sentAs;
        awaited.sent = job.sent;
        awaited.gone = true;
        const std::lock_guard lock(lock_);
        awaited_.push_back(std::move(awaited));
        job.ended = true;
    }

    void RunJob(Job& job) {
        if (job.flashed) {
            RunInstallCheck(job);
            return;
        }
        const Clock::time_point start = Clock::now();
        StationEnd end;
        end.state = CheckOpenedCooler(job.link, Detail::Banner, options_.log);
        job.cooler.firmwareBefore = FirmwareText(end.state);
        Tell([&] {
            if (events_.onFound) {
                events_.onFound(job.cooler);
            }
        });
        if (end.state.newest && !options_.force) {
            end.verdict = StationVerdict::Newest;
        } else if (end.state.versionFailure.Failed() && !options_.force) {
            end.verdict = StationVerdict::VersionUnknown;
        } else {
            end.verdict = StationVerdict::Flashed;
            end.job = Flash(job, end.bytesSent);
        }
        // Closed before it is told, so that whatever the tool does next finds the cooler free.
        job.link.Close();
        end.cooler = job.cooler;
        end.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        TellEnd(end);
        const std::lock_guard lock(lock_);
        if (end.verdict == StationVerdict::Flashed && end.job.Succeeded()) {
            Awaited awaited;
            awaited.flashed.productId = job.cooler.productId;
            awaited.flashed.names = {job.cooler.port, job.cooler.serial, job.cooler.node};
            awaited.flashed.versionBefore = end.state.version;
            awaited.flashed.versionTextBefore = job.cooler.firmwareBefore;
            awaited.cooler = job.cooler;
            awaited.sent = Clock::now();
            awaited_.push_back(std::move(awaited));
        }
        job.ended = true;
        settled_[job.key] = {looks_, job.cooler.node};
    }

    JobOutcome Flash(const Job& job, std::uintmax_t& bytesSent) {
        std::uintmax_t size = 0;
        JobHooks hooks;
        hooks.log = options_.log;
        hooks.cancel = options_.stop;
        hooks.powerLockHolder = options_.powerLockHolder;
        hooks.onUploadStart = [&](std::uintmax_t packageSize) {
            size = packageSize;
            Tell([&] {
                if (events_.onUploadStart) {
                    events_.onUploadStart(job.cooler, packageSize);
                }
            });
        };
        hooks.onProgress = [&](double percent) {
            bytesSent = static_cast<std::uintmax_t>(static_cast<double>(size) * percent / 100.0);
            Tell([&] {
                if (events_.onProgress) {
                    events_.onProgress(job.cooler, percent);
                }
            });
        };
        JobOutcome outcome = FlashPackage(job.link, options_.package, package_, hooks);
        if (outcome.Succeeded()) {
            bytesSent = size;
        }
        return outcome;
    }

    template <typename Call> void Tell(Call call) {
        const std::lock_guard lock(tell_);
        call();
    }

    void TellEnd(const StationEnd& end) {
        const std::lock_guard lock(tell_);
        ++ends_;
        if (events_.onEnd) {
            events_.onEnd(end);
        }
    }

    void TellInstall(const StationInstall& install) {
        const std::lock_guard lock(tell_);
        if (events_.onInstall) {
            events_.onInstall(install);
        }
    }

    // Joins the jobs that have ended; a job that still runs keeps its place.
    void ReapEndedJobs() {
        std::vector<std::unique_ptr<Job>> ended;
        {
            const std::lock_guard lock(lock_);
            for (auto entry = jobs_.begin(); entry != jobs_.end();) {
                if (entry->second->ended) {
                    ended.push_back(std::move(entry->second));
                    entry = jobs_.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        for (const std::unique_ptr<Job>& job : ended) {
            Join(*job);
        }
    }

    void EndEveryJob() {
        std::vector<Job*> running;
        {
            const std::lock_guard lock(lock_);
            for (const auto& entry : jobs_) {
                running.push_back(entry.second.get());
            }
        }
        for (Job* job : running) {
            Join(*job);
        }
        const std::lock_guard lock(lock_);
        jobs_.clear();
    }

    static void Join(Job& job) {
        if (job.thread.joinable()) {
            job.thread.join();
        }
    }

    void WaitForNextLook() {
        const Clock::time_point next = Clock::now() + options_.lookEvery;
        while (!Stopped() && !Finishing() && Clock::now() < next) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(StopCheckEvery, next - Clock::now()));
        }
    }

    const StationOptions& options_;
    const StationEvents& events_;
    const Cooler::PackageFile package_;
    std::mutex lock_; // guards jobs_, settled_, refusals_, looks_, awaited_ and verifying_
    std::map<std::string, std::unique_ptr<Job>> jobs_;
    // A cooler dealt with while present: the last look that began before it ended, and the
    // device path it had.
    struct Settled {
        std::uint64_t look = 0;
        std::string node;
    };
    std::map<std::string, Settled> settled_;
    std::uint64_t looks_ = 0;
    std::map<std::string, int> refusals_;
    std::vector<Awaited> awaited_;
    // Set while Verify looks: no cooler is flashed any more.
    bool verifying_ = false;
    std::mutex tell_; // one event at a time; guards ends_
    int ends_ = 0;
};

} // namespace

std::string StationKey(const StationCooler& cooler) {
    if (cooler.port.empty()) {
        return "node\n" + cooler.node;
    }
    return "port\n" + cooler.port + "\n" + cooler.serial;
}

StationTotals RunStation(const StationOptions& options, const StationEvents& events) {
    Station station(options, events);
    return station.Run();
}

} // namespace Flow
