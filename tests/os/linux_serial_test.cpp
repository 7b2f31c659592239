/*
 * Checks LinuxSerialDevice against a pseudo-terminal: bytes written on the master side must come
 * out of receive(), transmitted bytes are read back from the master, and line settings are
 * inspected through the master too. The fixture puts the slave's path into TALVEX_COM1, from which
 * openPort1() gets it by way of serialDevicePath(), and keeps lock files in a scratch folder.
 * Waits for data poll for at most ten seconds at a time, so missing bytes end in a failed
 * comparison rather than a hang.
 */
#include "os/linux_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/pty_pair.h"
#include "os/scratch_dir.h"

namespace talvex {
namespace {

// A pseudo-terminal stands in for the serial port: the program opens the
// slave side by its path, the test plays the modem on the master side.
class SerialOnPty : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests need not check the pty
    // themselves.
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        master = pty.master();
        path = pty.path();
        ASSERT_EQ(setenv("TALVEX_COM1", path.c_str(), 1), 0);
    }
    // The environment belongs to the whole process: left set, the variable would point later tests
    // at a pty that is gone.
    void TearDown() override { unsetenv("TALVEX_COM1"); }

    // May return null, as EXPECT_NE does not end the test; callers check the result before using
    // it.
    std::unique_ptr<LinuxSerialDevice> openPort1(int baud = 2400) {
        OpenFailure why{OpenFailure::inUse, {}, {}};
        auto device = LinuxSerialDevice::open(serialDevicePath(1), baud, why, locks.path());
        EXPECT_NE(device, nullptr) << "open failed";
        return device;
    }

    // A short write counts as a failure, but ASSERT_EQ leaves only this helper and the calling
    // test runs on.
    void modemSends(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Everything the device took in, waiting (without a time limit that the
    // test depends on) until `count` bytes have come.
    std::vector<ReceivedByte> receiveAtLeast(LinuxSerialDevice& device, std::size_t count,
                                             std::size_t chunk = 64) {
        // Each call asks for at most `chunk` bytes, so the result can exceed `count` by up to
        // chunk - 1. After a timeout or a lost device it is shorter, which the caller has to
        // check.
        std::vector<ReceivedByte> got;
        while (got.size() < count) {
            std::vector<ReceivedByte> out(chunk);
            out.resize(device.receive(out.data(), out.size()));
            if (out.empty()) {
                pollfd in{device.pollFd(), POLLIN, 0};
                // poll() ignores a negative descriptor and would sit out the whole timeout, so a
                // device without one ends the loop first.
                if (in.fd < 0 || poll(&in, 1, 10'000) <= 0) break;
                continue;
            }
            got.insert(got.end(), out.begin(), out.end());
        }
        return got;
    }

    // Returns whatever each read brings, possibly more than `count`, so surplus bytes show up in
    // the caller's comparison.
    std::string modemReceives(std::size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd in{master, POLLIN, 0};
            if (poll(&in, 1, 10'000) <= 0) break;
            char buffer[64];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    PtyPair pty;
    int master = -1;
    std::string path;
    testing::ScratchDir locks;  // the lock folder, not the system's
};

TEST(SerialDevicePath, PortsNameTheFirstTwoSerialDevicesUnlessTheEnvironmentSays) {
    // The tester's own environment may set these, which would hide the defaults.
    unsetenv("TALVEX_COM1");
    unsetenv("TALVEX_COM2");
    EXPECT_EQ(serialDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(serialDevicePath(2), "/dev/ttyS1");
    EXPECT_EQ(serialDevicePath(3), "");
    setenv("TALVEX_COM2", "/dev/serial/by-id/usb-modem", 1);
    EXPECT_EQ(serialDevicePath(2), "/dev/serial/by-id/usb-modem");
    EXPECT_EQ(serialDevicePath(1), "/dev/ttyS0");
    // An empty value counts as unset and gives the default again, not an empty path.
    setenv("TALVEX_COM2", "", 1);
    EXPECT_EQ(serialDevicePath(2), "/dev/ttyS1");
    unsetenv("TALVEX_COM2");
}

TEST_F(SerialOnPty, OpensForExclusiveUseAndTellsWhyNot) {
    auto first = openPort1();
    ASSERT_NE(first, nullptr);

    // Starts with a problem other than the expected one, here and before the later openings, so
    // that a check passes only if open() has filled it in.
    OpenFailure why{OpenFailure::missing, {}, {}};
    EXPECT_EQ(LinuxSerialDevice::open(path, 2400, why, locks.path()), nullptr);
    EXPECT_EQ(why.problem, OpenFailure::held);

    why.problem = OpenFailure::inUse;
    EXPECT_EQ(LinuxSerialDevice::open("/dev/no-such-serial-port", 2400, why, locks.path()),
              nullptr);
    EXPECT_EQ(why.problem, OpenFailure::missing);
    EXPECT_EQ(why.device, "/dev/no-such-serial-port");
    EXPECT_EQ(why.cause, "No such file or directory");

    why.problem = OpenFailure::inUse;
    EXPECT_EQ(LinuxSerialDevice::open("/dev/null", 2400, why, locks.path()), nullptr)
        << "not a tty";
    EXPECT_EQ(why.problem, OpenFailure::notTerminal);

    // Closing lets go of the lock.
    first.reset();
    // The returned device is a temporary and closes again at the end of this statement.
    EXPECT_NE(openPort1(), nullptr);
}

TEST_F(SerialOnPty, SetsTheLineRawWithFaultsMarkedAndPutsItBack) {
    termios before{};
    ASSERT_EQ(tcgetattr(master, &before), 0);  // the slave's settings
    {
        auto device = openPort1(1200);
        ASSERT_NE(device, nullptr);
        termios t{};
        // Read through the master, since opening the slave a second time would be refused while
        // the device holds it exclusively.
        ASSERT_EQ(tcgetattr(master, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // ICRNL would turn a received CR into LF, and IXON would swallow the bytes 0x11 and 0x13
        // as flow control.
        EXPECT_EQ(t.c_iflag & (IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF | ICRNL), 0u);
        // With PARMRK set and IGNPAR and ISTRIP clear, a faulty byte arrives as 255, 0, byte, and
        // a genuine 255 arrives doubled, which keeps the two apart.
        EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), PARMRK | INPCK);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
        EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B1200));
    }
    // The device was destroyed at the end of the block above, so these are the settings it left
    // behind.
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// Paths that name no serial device: each is refused with its reason, which
// the program reports as a device that is not there.
TEST(SerialDeviceOpen, RefusesPathsThatAreNoSerialDevice) {
    // mkdtemp() writes the final name over the X's, so this has to be a writable array, copied
    // into `base` only afterwards.
    char dir[] = "/tmp/talvex-serial-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string file = base + "/file", dangling = base + "/dangling";
    {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The target is never created: the link exists, but opening it fails as for a missing file.
    ASSERT_EQ(symlink((base + "/nothing").c_str(), dangling.c_str()), 0);
    struct Case {
        std::string path;
        OpenFailure::Problem problem;
        const char* cause;
    };
    const Case cases[] = {
        {base, OpenFailure::other, "Is a directory"},
        {file, OpenFailure::notTerminal, "Inappropriate ioctl for device"},
        {dangling, OpenFailure::missing, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OpenFailure why{OpenFailure::inUse, {}, {}};
        EXPECT_EQ(LinuxSerialDevice::open(c.path, 2400, why), nullptr);
        EXPECT_EQ(why.problem, c.problem);
        EXPECT_EQ(why.device, c.path);
        EXPECT_EQ(why.cause, c.cause);
    }
    unlink(dangling.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

TEST_F(SerialOnPty, RefusesASpeedItCannotSet) {
    OpenFailure why{OpenFailure::inUse, {}, {}};
    // The path is a working terminal, so only the speed can be the reason: termios has no constant
    // for 2401.
    EXPECT_EQ(LinuxSerialDevice::open(path, 2401, why, locks.path()), nullptr);
    EXPECT_EQ(why.problem, OpenFailure::other);
}

TEST_F(SerialOnPty, ReceivesWhatTheModemSendsInOrderAndInPieces) {
    auto device = openPort1();
    ASSERT_NE(device, nullptr);
    ReceivedByte none[4];
    // With nothing queued, receive() has to return 0 at once; a blocking read would hang here.
    EXPECT_EQ(device->receive(none, 4), 0u) << "nothing sent yet";

    // A byte 255 must survive the fault marking as a plain 255.
    modemSends("\r\nRING\r\n\xff\x1a");
    // Ten bytes taken at most three at a time need at least four calls, so order has to hold
    // across calls.
    const auto got = receiveAtLeast(*device, 10, 3);
    std::string text;
    for (const ReceivedByte& b : got) {
        text += static_cast<char>(b.value);
        EXPECT_FALSE(b.fault);
    }
    EXPECT_EQ(text, "\r\nRING\r\n\xff\x1a");
}

TEST_F(SerialOnPty, TransmitsUntranslatedBytesToTheModem) {
    auto device = openPort1();
    ASSERT_NE(device, nullptr);
    // With output processing on, CR LF could reach the modem as CR CR LF; 0x1a is Ctrl-Z, which
    // must pass as plain data.
    const std::uint8_t command[] = {'A', 'T', 'Z', '\r', '\n', 0x1a};
    device->transmit(command, sizeof command);
    EXPECT_EQ(modemReceives(sizeof command), std::string("ATZ\r\n\x1a"));
    EXPECT_TRUE(device->transmitDone());
}

TEST_F(SerialOnPty, LinesThatCannotBeReadCountAsOn) {
    auto device = openPort1();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->dsr());
    EXPECT_TRUE(device->cts());
    device->setDtrRts(false);  // no modem lines on a pty: harmless
    device->setDtrRts(true);
    EXPECT_TRUE(device->dsr());
    // Nothing to poll the lines for: wait() need not wake early for them,
    // neither to wait for them nor to watch for the modem going away.
    EXPECT_FALSE(device->awaitingLines());
    EXPECT_EQ(device->lineCheckDue(), kForever);
    EXPECT_FALSE(device->watchingLines()) << "no helper thread for lines that are not there";
    EXPECT_EQ(device->lineWatchFd(), -1);
}

TEST_F(SerialOnPty, ADeviceThatGoesAwayIsNoLongerPolledAndItsLinesAreOff) {
    auto device = openPort1();
    ASSERT_NE(device, nullptr);
    EXPECT_GE(device->pollFd(), 0);
    modemSends("OK");
    // Emptying the queue first means the 0 from receive() below cannot be confused with data still
    // unread.
    EXPECT_EQ(receiveAtLeast(*device, 2).size(), 2u);
    close(master);  // the adapter is pulled out
    master = -1;

    ReceivedByte more[4];
    EXPECT_EQ(device->receive(more, 4), 0u);
    EXPECT_TRUE(device->gone());
    EXPECT_EQ(device->pollFd(), -1) << "a gone device would make poll() spin";
    EXPECT_FALSE(device->dsr());
    EXPECT_FALSE(device->cts());
    EXPECT_FALSE(device->awaitingLines());
    // Nothing more can be sent, so a caller waiting for the end of a transmission is not kept
    // waiting.
    EXPECT_TRUE(device->transmitDone());
    const std::uint8_t byte = 'A';
    device->transmit(&byte, 1);  // dropped, no error
}

TEST_F(SerialOnPty, OpenDevicesJoinAndLeaveThePollSet) {
    auto set = std::make_shared<SerialPollSet>();
    auto device = openPort1();
    ASSERT_NE(device, nullptr);
    device->joinPollSet(set);
    ASSERT_EQ(set->devices.size(), 1u);
    // The set holds plain pointers, so a device has to take itself out when destroyed, or the set
    // would keep a dangling one.
    EXPECT_EQ(set->devices[0], device.get());
    device.reset();
    EXPECT_TRUE(set->devices.empty());
}

}  // namespace
}  // namespace talvex
