// tests/support/netns_topology.h: networks of namespaces for the tests
// and benchmarks of direct links: a veth pair (IPv4 or IPv6 only), or two
// clients behind nftables masquerade NATs with a public segment between
// them; or one LAN in a namespace of its own (lan). Building them needs
// root and ip (and nft for the NATs); why_not says what was missing.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace test {

// The ip command by its path (child processes start without a PATH
// search); "" when missing.
inline std::string ip_path() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return "";
}

// A network of namespaces built with ip (and nft for the NATs); the
// namespaces, and with them their veth pairs and rules, go when the
// topology does, also after a failed assertion.
class netns_topology_t {
public:
    enum kind_t {
        // A (10.77.0.1) — veth — B (10.77.0.2); the relay on A's side.
        veth_pair,
        // A (10.1.0.2) — NAT_A — public segment with the relay — NAT_B — B
        // (10.2.0.2); each NAT masquerades and drops unsolicited SYNs to
        // itself.
        nat_dropping_syns,
        // The same NATs answering unsolicited SYNs with resets.
        nat_resetting,
        // A (fd77::1) — veth — B (fd77::2), IPv6 addresses only; the relay
        // on A's side.
        veth_pair_v6,
        // One namespace without a name, held by a child process (it ends
        // with the holder, also when the test crashes): lo up, a veth pair
        // qa (10.9.0.1/24) and qb (10.9.0.2/24), multicast routed through
        // qa. Joined through lan_path(); multicast and broadcast stay in it.
        lan,
    };

    explicit netns_topology_t(kind_t kind) : id_(std::to_string(::getpid())) {
        if (::geteuid() != 0) {
            why_not_ = "network namespaces need root";
            return;
        }
        if (ip_path().empty()) {
            why_not_ = "ip (iproute2) is missing";
            return;
        }
        if (kind == lan) {
            made_ = hold_lan();
            return;
        }
        if (kind == veth_pair) {
            a_ = space("A");
            b_ = space("B");
            relay_space_ = a_;
            relay_host_ = "10.77.0.1";
            b_host_ = "10.77.0.2";
            made_ = !a_.empty() && !b_.empty() &&
                    link(a_, "v0", "10.77.0.1/24", b_, "v0", "10.77.0.2/24");
            return;
        }
        if (kind == veth_pair_v6) {
            a_ = space("A");
            b_ = space("B");
            relay_space_ = a_;
            relay_host_ = "[fd77::1]";
            b_host_ = "fd77::2";
            // nodad: the addresses work at once.
            made_ = !a_.empty() && !b_.empty() &&
                    link(a_, "v0", "fd77::1/64 nodad", b_, "v0", "fd77::2/64 nodad");
            return;
        }
        if (nft_path().empty()) {
            why_not_ = "nft (nftables) is missing";
            return;
        }
        a_ = space("A");
        b_ = space("B");
        const std::string nat_a = space("NA"), nat_b = space("NB"), pub = space("P");
        relay_space_ = pub;
        relay_host_ = "10.0.1.254";
        made_ = !why_not_.size() && link(a_, "lan", "10.1.0.2/24", nat_a, "lan", "10.1.0.1/24") &&
                link(b_, "lan", "10.2.0.2/24", nat_b, "lan", "10.2.0.1/24") &&
                link(nat_a, "pub", "10.0.1.1/24", pub, "na", "10.0.1.254/24") &&
                link(nat_b, "pub", "10.0.2.1/24", pub, "nb", "10.0.2.254/24") &&
                run("ip -n " + a_ + " route add default via 10.1.0.1") &&
                run("ip -n " + b_ + " route add default via 10.2.0.1") &&
                run("ip -n " + nat_a + " route add default via 10.0.1.254") &&
                run("ip -n " + nat_b + " route add default via 10.0.2.254") && forward(nat_a) &&
                forward(nat_b) && forward(pub) && nat(nat_a, kind == nat_dropping_syns) &&
                nat(nat_b, kind == nat_dropping_syns);
    }
    ~netns_topology_t() {
        for (const std::string& ns : spaces_)
            (void)std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
        if (holder_ > 0) {
            // The holder reads its stdin until it closes.
            ::close(holder_input_);
            int status = 0;
            (void)::waitpid(holder_, &status, 0);
        }
    }
    bool made() const { return made_; }
    const std::string& why_not() const { return why_not_; }
    static std::vector<std::string> exec_in(const std::string& ns) {
        return {ip_path(), "netns", "exec", ns};
    }
    // Moves the calling thread into namespace `ns` (sockets it makes then
    // live there); false when it cannot.
    static bool enter(const std::string& ns) {
        const int space = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0)
            return false;
        const bool ok = ::setns(space, CLONE_NEWNET) == 0;
        ::close(space);
        return ok;
    }
    // The lan's namespace file ("" for other kinds).
    std::string lan_path() const {
        return holder_ > 0 ? "/proc/" + std::to_string(holder_) + "/ns/net" : "";
    }
    // Moves the calling thread into the namespace of `path`; false when
    // it cannot.
    static bool enter_path(const std::string& path) {
        const int space = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0)
            return false;
        const bool ok = ::setns(space, CLONE_NEWNET) == 0;
        ::close(space);
        return ok;
    }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    const std::string& relay_space() const { return relay_space_; }
    const std::string& relay_host() const { return relay_host_; }
    // B's address as A reaches it ("" behind the NATs).
    const std::string& b_host() const { return b_host_; }

private:
    static std::string nft_path() {
        for (const char* p : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"})
            if (::access(p, X_OK) == 0)
                return p;
        return "";
    }
    bool run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
            return true;
        if (why_not_.empty())
            why_not_ = "could not run: " + command;
        return false;
    }
    // A namespace named for this test process, loopback up; "" on failure.
    std::string space(const std::string& role) {
        const std::string ns = "qx" + role + id_;
        if (!run("ip netns add " + ns))
            return "";
        spaces_.push_back(ns);
        return run("ip -n " + ns + " link set lo up") ? ns : "";
    }
    bool link(const std::string& ns1, const std::string& dev1, const std::string& address1,
              const std::string& ns2, const std::string& dev2, const std::string& address2) {
        return run("ip link add " + dev1 + " netns " + ns1 + " type veth peer name " + dev2 +
                   " netns " + ns2) &&
               run("ip -n " + ns1 + " addr add " + address1 + " dev " + dev1) &&
               run("ip -n " + ns2 + " addr add " + address2 + " dev " + dev2) &&
               run("ip -n " + ns1 + " link set " + dev1 + " up") &&
               run("ip -n " + ns2 + " link set " + dev2 + " up");
    }
    bool forward(const std::string& ns) {
        return run("ip netns exec " + ns + " sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'");
    }
    bool nat(const std::string& ns, bool drop_syns) {
        std::string rules =
            "table ip nat {\n chain post {\n  type nat hook postrouting priority 100;\n"
            "  oifname \"pub\" masquerade\n }\n}\n";
        if (drop_syns)
            rules +=
                "table ip filter {\n chain input {\n  type filter hook input priority 0;\n"
                "  iifname \"pub\" tcp flags syn drop\n }\n}\n";
        const std::string file = "/tmp/qx-nft-" + ns;
        std::ofstream(file) << rules;
        const bool ok = run("ip netns exec " + ns + " " + nft_path() + " -f " + file);
        ::unlink(file.c_str());
        return ok;
    }

    // Forks the holder: it leaves our namespace for a new one, builds the
    // LAN with one shell, says "ready" and then waits for its stdin to
    // close (or for our death).
    bool hold_lan() {
        const std::string ip = ip_path();
        const std::string script =
            ip + " link set lo up && " + ip + " link add qa type veth peer name qb && " + ip +
            " addr add 10.9.0.1/24 brd + dev qa && " + ip +
            " addr add 10.9.0.2/24 brd + dev qb && " + ip + " link set qa up && " + ip +
            " link set qb up && " + ip +
            " route add 224.0.0.0/4 dev qa && echo ready >&3 && exec cat >/dev/null";
        int input[2], report[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return false;
        }
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            if (::unshare(CLONE_NEWNET) != 0)
                ::_exit(1);
            ::dup2(input[0], 0);
            ::dup2(report[1], 3);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(report[1]);
        if (child < 0) {
            ::close(input[1]);
            ::close(report[0]);
            why_not_ = "fork failed";
            return false;
        }
        holder_ = child;
        holder_input_ = input[1];
        char word[8] = {};
        ssize_t got = 0;
        do {
            got = ::read(report[0], word, sizeof word - 1);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got >= 5 && std::string(word, 5) == "ready")
            return true;
        why_not_ = "the LAN namespace could not be built (unshare, veth or route)";
        return false;
    }

    std::string id_;
    pid_t holder_ = -1;
    int holder_input_ = -1;
    std::vector<std::string> spaces_;
    std::string a_, b_, relay_space_, relay_host_, b_host_, why_not_;
    bool made_ = false;
};

}  // namespace test
