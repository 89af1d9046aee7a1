/*
 * Turns the list of jobs a quit left behind into one sentence for the user. Entries are grouped by
 * the name HostOf gives their source, so connections from different ports of one host add up; the
 * groups are then sorted and written out with their job numbers in ascending order.
 */
#include "app/jobs/leftovers.h"

#include <algorithm>
#include <unordered_map>

#include "app/sockets.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::jobs {

using zpl::base::format;

std::string HostOf(std::string_view source) {
    // Matched by prefix, so that "ZPL editor (preview)" is counted together with "ZPL editor".
    if (source.starts_with("ZPL editor")) return "the ZPL editor";
    auto hp = net::splitHostPort(source);
    if (!hp || hp->first.empty()) return std::string(source);
    return hp->first;
}

std::string NotProcessedNotice(const std::vector<Unprocessed>& left) {
    struct Host {
        std::string name;
        size_t order = 0;  // when it first came
        int64_t count = 0;
        std::vector<int64_t> ids;
    };
    std::vector<Host> hosts;
    std::unordered_map<std::string, size_t> at;
    int64_t total = 0;
    for (const auto& u : left) {
        std::string name = HostOf(u.source);
        // The map holds positions in hosts: a new name gets the index that the push_back below
        // fills. These positions hold only until hosts is sorted.
        auto [it, fresh] = at.try_emplace(name, hosts.size());
        if (fresh) hosts.push_back(Host{std::move(name), hosts.size(), 0, {}});
        Host& h = hosts[it->second];
        h.count += u.jobs;
        total += u.jobs;
        if (u.id > 0) h.ids.push_back(u.id);
    }
    // The most first; among equals, the one that came first.
    std::sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
        // std::sort is not stable, so equal counts need the order field to stay in order of
        // arrival.
        return a.count != b.count ? a.count > b.count : a.order < b.order;
    });
    std::string out = format("quit with %d received jobs not processed", total);
    for (size_t i = 0; i < hosts.size(); ++i) {
        out += format("%s%d from %s", std::string(i == 0 ? ": " : ", "), hosts[i].count, hosts[i].name);
        if (hosts[i].ids.empty()) continue;
        std::sort(hosts[i].ids.begin(), hosts[i].ids.end());
        std::string ids;
        for (int64_t id : hosts[i].ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        out += format(" (%s %s)", std::string(hosts[i].ids.size() == 1 ? "job" : "jobs"), ids);
    }
    return out;
}

}  // namespace ostrelle::jobs
