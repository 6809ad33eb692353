// Whose terminal a pseudo-terminal is. Its number is unique only within its
// devpts instance: a container on this kernel has an instance of its own and
// numbers its terminals from 0 alike, so a process there can hold the
// namesake of ours.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/lines/serial_device_line.h"

namespace host {
namespace {

// The answers of the test's children.
constexpr char kHeld = 'y', kNotHeld = 'n', kNoInstance = 's';

void say(int channel, const std::string& answer) {
    [[maybe_unused]] ssize_t sent = write(channel, answer.data(), answer.size());
}

// A child's end: it waits until the test closes the channel.
[[noreturn]] void wait_for_the_end(int channel) {
    char byte;
    [[maybe_unused]] ssize_t closed = read(channel, &byte, 1);
    _exit(0);
}

// A devpts instance of its own at `mount_point`, as a container has.
bool mount_own_instance(const std::string& mount_point) {
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           mount("devpts", mount_point.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") == 0;
}

// In an instance of its own at `folder`, numbers are handed out from 0:
// takes them up to `number`, kept open.
bool take_numbers_up_to(const std::string& folder, unsigned number) {
    unsigned taken = 0;
    do {
        int master = open((folder + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
        if (master < 0 || unlockpt(master) != 0 || ioctl(master, TIOCGPTN, &taken) != 0) return false;
    } while (taken < number);
    return taken == number;
}

// The controlling terminal's device number in /proc/PID/stat.
dev_t controlling_terminal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    fields >> state >> ppid >> pgrp >> session >> tty;
    return dev_t(tty);
}

// While it lives, this process looks at others as an unprivileged user does
// (CAP_SYS_PTRACE out of effect): a process that hides its files from
// others hides them from it.
class NoPtraceCapability {
public:
    NoPtraceCapability() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
        syscall(SYS_capset, &header_, reduced);
    }
    ~NoPtraceCapability() { syscall(SYS_capset, &header_, saved_); }
    NoPtraceCapability(const NoPtraceCapability&) = delete;
    NoPtraceCapability& operator=(const NoPtraceCapability&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// A pseudo-terminal of ours, open, and a channel to the children that hold
// terminals numbered as it is.
class TerminalOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_EQ(ioctl(master_, TIOCGPTN, &number_), 0);
        terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal_, 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel_), 0);
    }
    void TearDown() override {
        for (int fd : {master_, terminal_, channel_[0], channel_[1]})
            if (fd >= 0) close(fd);
    }

    // Starts `child` in a process of its own with only its end of the channel.
    template <class Child>
    pid_t start(Child child) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int fd : {channel_[0], terminal_, master_}) close(fd);
            child(channel_[1]);
            _exit(0);
        }
        close(channel_[1]);
        channel_[1] = -1;
        return pid;
    }

    // A child's answer.
    std::string answer() {
        char buffer[256];
        ssize_t n = read(channel_[0], buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    }

    // Lets the children end.
    void end(pid_t child) {
        close(channel_[0]);
        channel_[0] = -1;
        waitpid(child, nullptr, 0);
    }

    int master_ = -1, terminal_ = -1;
    int channel_[2] = {-1, -1};
    unsigned number_ = 0;
};

// Who holds a terminal numbered as ours.
struct Holder {
    const char* what;
    // Empty: ours; else the mount point of the devpts instance its terminal is of.
    std::string instance_at;
    // Its files are hidden from anyone without CAP_SYS_PTRACE, as another
    // user's process is from us.
    bool files_hidden;
};

class TerminalOwner : public TerminalOwnerTest, public ::testing::WithParamInterface<Holder> {};

TEST_P(TerminalOwner, IsTheHolderOfThisTerminalNotOfItsNamesake) {
    const Holder& holder = GetParam();
    const bool ours = holder.instance_at.empty();
    const unsigned number = number_;
    // A session of its own whose controlling terminal is numbered as ours.
    pid_t child = start([&](int channel) {
        const std::string folder = ours ? "/dev/pts" : holder.instance_at;
        if (setsid() < 0 || (!ours && !(mount_own_instance(folder) && take_numbers_up_to(folder, number)))) {
            say(channel, {kNoInstance});
            wait_for_the_end(channel);
        }
        int terminal = open((folder + "/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY);
        const bool held = terminal >= 0 && ioctl(terminal, TIOCSCTTY, 0) == 0 &&
                          prctl(PR_SET_DUMPABLE, holder.files_hidden ? 0 : 1) == 0;
        say(channel, {held ? kHeld : kNotHeld});
        wait_for_the_end(channel);
    });
    ASSERT_GT(child, 0);
    const std::string said = answer();
    struct stat info {};
    fstat(terminal_, &info);
    const dev_t holders_terminal = controlling_terminal(child);
    std::string owner;
    if (said == std::string{kHeld}) {
        std::optional<NoPtraceCapability> unprivileged;
        if (holder.files_hidden) unprivileged.emplace();
        owner = terminal_owner(terminal_);
    }
    end(child);

    if (said == std::string{kNoInstance} && !ours) GTEST_SKIP() << "no devpts instance of its own can be made here";
    ASSERT_EQ(said, std::string{kHeld});
    ASSERT_EQ(holders_terminal, info.st_rdev) << "the holder's terminal has another number";
    if (ours)
        EXPECT_EQ(owner.rfind("process " + std::to_string(child) + " (", 0), 0u) << owner;
    else
        EXPECT_EQ(owner, "");
}

// A holder's files tell the instance exactly; when they are hidden, the
// instance at its /dev/pts tells (a container's own), which does not when
// the terminal's instance is mounted elsewhere.
INSTANTIATE_TEST_SUITE_P(Holders, TerminalOwner,
                         ::testing::Values(Holder{"ThisInstance", "", false},
                                           Holder{"ThisInstanceFilesHidden", "", true},
                                           Holder{"OtherInstance", "/tmp", false},
                                           Holder{"ContainerFilesHidden", "/dev/pts", true}),
                         [](const ::testing::TestParamInfo<Holder>& param_info) { return std::string(param_info.param.what); });

// A session on our terminal with a member that has come into a container
// since: the member's terminal is still ours, its /dev/pts the container's,
// so it does not hold the container's namesake; the session's leader tells.
TEST_F(TerminalOwnerTest, AMemberThatCameIntoAContainerHoldsNotTheNamesakeThere) {
    const std::string path = ptsname(master_);
    const unsigned number = number_;
    pid_t leader = start([&](int channel) {
        int terminal = -1;
        if (setsid() < 0 || (terminal = open(path.c_str(), O_RDWR | O_NOCTTY)) < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)
            say(channel, {kNotHeld});
        else if (fork() == 0) {
            close(terminal);
            if (!mount_own_instance("/dev/pts")) {
                say(channel, {kNoInstance});
                _exit(0);
            }
            // Looks from the container, in a session of its own, at the namesake.
            pid_t checker = fork();
            if (checker == 0) {
                int namesake = -1;
                struct stat info {};
                std::string answer{kNotHeld};
                if (setsid() > 0 && take_numbers_up_to("/dev/pts", number) &&
                    (namesake = open(("/dev/pts/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY)) >= 0 &&
                    fstat(namesake, &info) == 0 && controlling_terminal(getppid()) == info.st_rdev)
                    answer = kHeld + terminal_owner(namesake);
                say(channel, answer);
                _exit(0);
            }
            waitpid(checker, nullptr, 0);
            _exit(0);
        }
        wait_for_the_end(channel);
    });
    ASSERT_GT(leader, 0);
    const std::string said = answer();
    end(leader);

    if (said == std::string{kNoInstance}) GTEST_SKIP() << "no devpts instance of its own can be made here";
    EXPECT_EQ(said, std::string{kHeld}) << "(after the answer: the owner the container sees)";
}

}  // namespace
}  // namespace host
