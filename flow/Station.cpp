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
    };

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
        std::set<std::string> present;
        for (Cooler::Link& link : sweep.coolers) {
            Take(std::move(link), present);
        }
        for (const Cooler::Failure& failure : sweep.refused) {
            TellRefusal(failure, present);
        }
        Forget(present, look);
    }

    // A cooler that opened: flashed unless it is in flight or was dealt with while present.
    void Take(Cooler::Link link, std::set<std::string>& present) {
        StationCooler cooler = NamedCooler(link);
        const std::string key = StationKey(cooler);
        present.insert(key);
        const std::lock_guard lock(lock_);
        // Once it opens, a cooler that is refused again later is told again.
        refusals_.erase(key);
        ForgetIfReplugged(key, cooler.node);
        if (jobs_.count(key) != 0 || settled_.count(key) != 0 || Stopped() || Finishing()) {
            return; // the link's end closes this second open of it
        }
        auto job = std::make_unique<Job>();
        job->key = key;
        job->cooler = std::move(cooler);
        job->link = std::move(link);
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

    void RunJob(Job& job) {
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
    std::mutex lock_; // guards jobs_, settled_, refusals_ and looks_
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
