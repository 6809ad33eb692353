// Recordings: the file format, the watcher that finds frames in a line's
// traffic, the recording decorator on the built-in board and the replay line.

#include "host/lines/recording.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/state.h"
#include "app/vantrel.h"
#include "host/lines/board_line.h"
#include "host/lines/exchange_watch.h"
#include "host/lines/record_line.h"
#include "host/lines/replay_line.h"
#include "host/panel/key_script.h"
#include "pc/machine.h"
#include "tests/support/fake_uart.h"
#include "tests/support/test_files.h"

namespace {

// Builds a frame whose words can be worked out from the seed alone, so that a test can expect them
// without storing them. Word 0 is seed * 1000 - 32768, which is -31768 for seed 1, and each
// further word adds 127. Past 32767 the value wraps: word 511 of seed 1 comes to 33129 and is
// stored as -32407. The time is 1.234567890 s plus the seed in nanoseconds.
host::RecordedFrame make_frame(int seed, int disp_mode = 0, int decim = 1) {
    host::RecordedFrame frame;
    frame.time = 1'234'567'890 + seed;
    frame.disp_mode = disp_mode;
    frame.decim = decim;
    for (int i = 0; i < host::kRecordedWords; ++i) frame.words[std::size_t(i)] = std::int16_t(seed * 1000 + i * 127 - 32768);
    return frame;
}

// Writes a file for a reader to open. The stream is a temporary, so it is flushed and closed at
// the end of its statement, before the path is handed out.
std::string temp_file(const std::string& name, const std::string& content) {
    const std::string path = test_support::temp_path(name);
    std::ofstream(path) << content;
    return path;
}

TEST(RecordingFormat, FrameLinesRoundTrip) {
    // The frames differ in display mode and decimation, up to the top of both ranges, 2 and 100.
    for (const host::RecordedFrame& frame : {make_frame(0), make_frame(65, 2, 100), make_frame(3, 1, 7)}) {
        std::string line = host::format_frame(frame);
        host::Result<host::RecordedFrame> back = host::parse_frame(line);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, frame);
    }
    host::RecordedFrame frame = make_frame(0);
    frame.time = 12 * pc::seconds(1) + 5;
    // The time has nine decimals with leading zeros, so 5 ns past 12 s reads 12.000000005. The
    // minus belongs to the first word, -32768.
    EXPECT_EQ(host::format_frame(frame).substr(0, 18), "12.000000005 0 1 -");
}

TEST(RecordingFormat, BadFrameLinesSayWhatIsWrong) {
    // A full set of 512 words, with a blank before each. The first is a 0 with the ones behind it,
    // so substr(2) cuts off just that word and a case can put a bad one in its place.
    const std::string words = " 0" + [] {
        std::string rest;
        for (int i = 1; i < host::kRecordedWords; ++i) rest += " 1";
        return rest;
    }();
    struct Case {
        std::string line;
        std::string error;
    };
    // The limit is 2 to the power of 63 nanoseconds, the first value that a signed 64-bit count
    // cannot hold.
    const std::string time_range = " (seconds with up to nine decimals, below 9223372036.854775808)";
    const Case cases[] = {
        {"1.5 0 1" + words + " 7", "a frame has 515 fields (time, display mode, decimation, 512 words), not 516"},
        {"1.5 0 1", "a frame has 515 fields (time, display mode, decimation, 512 words), not 3"},
        {"-1.5 0 1" + words, "bad time '-1.5'" + time_range},
        {"1.1234567891 0 1" + words, "bad time '1.1234567891'" + time_range},
        {"1. 0 1" + words, "bad time '1.'" + time_range},
        // Beyond the 64-bit nanosecond clock.
        {"9223372036.854775808 0 1" + words, "bad time '9223372036.854775808'" + time_range},
        {"9223372037 0 1" + words, "bad time '9223372037'" + time_range},
        {"9999999999.999999999 0 1" + words, "bad time '9999999999.999999999'" + time_range},
        {"1.5 3 1" + words, "bad display mode '3' (0 to 2)"},
        {"1.5 0 0" + words, "bad decimation '0' (1 to 100)"},
        {"1.5 0 101" + words, "bad decimation '101' (1 to 100)"},
        {"1.5 0 1 32768" + words.substr(2), "bad word 0 '32768' (-32768 to 32767)"},
        {"1.5 0 1 x" + words.substr(2), "bad word 0 'x' (-32768 to 32767)"},
    };
    for (const Case& c : cases) {
        host::Result<host::RecordedFrame> frame = host::parse_frame(c.line);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error(), c.error);
    }
}

TEST(RecordingFormat, TheLatestTimeTheClockHoldsIsRead) {
    // One nanosecond below the limit in the refused cases above.
    std::string line = "9223372036.854775807 0 1";
    for (int i = 0; i < host::kRecordedWords; ++i) line += " 0";
    host::Result<host::RecordedFrame> frame = host::parse_frame(line);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->time, pc::kNever);
}

TEST(RecordingFormat, WriterAndReaderAgree) {
    const std::string path = test_support::temp_path("recording_roundtrip.txt");
    std::vector<host::RecordedFrame> frames{make_frame(1), make_frame(2, 1, 4)};
    {
        // The writer lives in a block of its own, so it is destroyed, and done with the file,
        // before the file is read below.
        host::RecordingWriter writer;
        host::Result<> opened = writer.open(path);
        ASSERT_TRUE(opened) << opened.error();
        for (const auto& f : frames) {
            host::Result<> written = writer.write(f);
            EXPECT_TRUE(written) << written.error();
        }
    }
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "vantrel-recording 1");
    host::Result<std::vector<host::RecordedFrame>> back = host::read_recording(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, frames);
}

TEST(RecordingFormat, ReaderRefusesWhatIsNoRecording) {
    const std::string frame = host::format_frame(make_frame(1));
    struct Case {
        const char* name;
        std::string content;
        std::string error;  // after the path
    };
    const Case cases[] = {
        {"empty", "", ": not a recording (it is empty)"},
        {"other", "hello\n", ":1: not a recording (it begins with 'vantrel-recording 1')"},
        {"version", "# made later\nvantrel-recording 2\n", ":2: a recording of version 2; this program reads version 1"},
        {"bad frame", "vantrel-recording 1\n\n" + frame + "\n1 2 3\n",
         ":4: a frame has 515 fields (time, display mode, decimation, 512 words), not 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_file(std::string("recording_") + c.name + ".txt", c.content);
        host::Result<std::vector<host::RecordedFrame>> frames = host::read_recording(path);
        ASSERT_FALSE(frames);
        EXPECT_EQ(frames.error(), path + c.error);
    }
    host::Result<std::vector<host::RecordedFrame>> frames =
        host::read_recording(test_support::temp_path("no_such_recording.txt"));
    // A missing file is reported as an error like the others, not as an empty list.
    ASSERT_FALSE(frames);
    EXPECT_NE(frames.error().find("cannot read the recording"), std::string::npos);
}

// A recording is read within bounds: what is not a file (a pipe is not
// waited on), a file larger than any recording and a line longer than any
// frame's are refused at once.
TEST(RecordingFormat, ReaderRefusesWhatNoRecordingCanBe) {
    const std::string fifo = test_support::temp_path("recording_fifo");
    // Nothing writes to this pipe, so a reader that opened it in the ordinary blocking way would
    // hang the test. mkfifo fails if the path exists already.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = temp_file("recording_big.txt", "vantrel-recording 1\n");
    // One byte over the limit. The header is good, so the size is what has to be refused.
    ASSERT_EQ(truncate(big.c_str(), off_t(host::kMaxRecordingBytes + 1)), 0);  // sparse: no disk taken
    const std::string long_line =
        temp_file("recording_long.txt", "vantrel-recording 1\n" + std::string(host::kMaxRecordingLineBytes + 1, '1'));
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "the recording /dev/zero is not a regular file"},
        {"/", "the recording / is not a regular file"},
        {big, "the recording " + big + " is larger than 256 MB"},
        {long_line, long_line + ":2: longer than 4096 bytes, more than a frame's line can be"},
        {fifo, "the recording " + fifo + " is not a regular file"},
    };
    for (const auto& [path, error] : cases) {
        host::Result<std::vector<host::RecordedFrame>> frames = host::read_recording(path);
        ASSERT_FALSE(frames) << path;
        // The whole message is compared, so a file refused for another reason than the one listed
        // fails the test.
        EXPECT_EQ(frames.error(), error);
    }
}

// The longest line a frame can have, with a CR, is within the line limit.
TEST(RecordingFormat, TheLongestFrameLineIsRead) {
    host::RecordedFrame longest;
    longest.time = pc::kNever;
    longest.disp_mode = 2;
    longest.decim = 100;
    // -32768 is the longest a word can be, six characters.
    longest.words.fill(-32768);
    const std::string line = host::format_frame(longest) + "\r";
    // The time takes 20 characters, the mode 2 and the decimation 4 with their blanks, the words
    // 512 * 7 = 3584 and the CR 1, together 3611. That leaves room below the limit of 4096.
    EXPECT_EQ(line.size(), 3611u);
    const std::string path = temp_file("recording_longest.txt", "vantrel-recording 1\r\n" + line + "\n");
    host::Result<std::vector<host::RecordedFrame>> frames = host::read_recording(path);
    ASSERT_TRUE(frames) << frames.error();
    // The header ends in CR LF too, so the CR has to be dropped from both lines before they are
    // read.
    EXPECT_EQ(*frames, std::vector<host::RecordedFrame>{longest});
}

// --- The watcher, on exchanges written out byte by byte ---

// Each byte takes one character time on the line, and the PC sends its next
// byte after the board's answer, as it does.
struct Traffic {
    // The time step for each byte, taken from the format of the board's line.
    static inline const pc::Time kChar = host::kBoardLineFormat.char_time();

    std::vector<host::RecordedFrame> frames;
    // The callback holds the address of this object and adds to its frames, so a Traffic must stay
    // where it was made. The samples passed with a frame are not used.
    host::ExchangeWatcher watcher{[this](const host::RecordedFrame& f, const board::FrameSamples&) { frames.push_back(f); }};
    pc::Time now = 0;

    // Time moves on before the byte is reported, so the watcher gets the moment at which the byte
    // has fully arrived. Both directions share one clock and do not overlap.
    void pc(std::initializer_list<int> bytes) {
        for (int b : bytes) watcher.from_pc(std::uint8_t(b), now += kChar);
    }
    void board(std::initializer_list<int> bytes) {
        for (int b : bytes) watcher.from_board(std::uint8_t(b), now += kChar);
    }
    // The board echoes each of the four pings. It answers the closing 0x00 with two bytes, the
    // echo and a status byte, 0x5A.
    void handshake() {
        for (int ping : {0x81, 0x82, 0x83, 0x84}) {
            pc({ping});
            board({ping});
        }
        pc({0x00});
        board({0x00, 0x5A});
    }
    // The PC's packet and the board's answers, word by word, as on the line.
    void packet(const std::vector<std::uint16_t>& words) {
        // The count is in words and goes high byte first. A packet of two words opens with 00 02
        // and is acknowledged with AA 02, the high byte of the count being merged into the AA. An
        // empty packet is just these two bytes each way.
        const int n = int(words.size());
        pc({n >> 8, n & 0xFF});
        board({0xAA | (n >> 8), n & 0xFF});
        for (std::uint16_t w : words) {
            pc({w >> 8, w & 0xFF});
            board({w >> 8, w & 0xFF});
        }
    }
    // Sends the words of make_frame for the same seed, high byte first: word 0 of seed 1 is 0x83E8
    // and goes out as 83 E8. A smaller count sends part of a frame, and each call begins again at
    // word 0.
    void frame_bytes(int seed, int count = 1024) {
        for (int i = 0; i < count; ++i) {
            std::uint16_t word = std::uint16_t(seed * 1000 + (i / 2) * 127 - 32768);
            board({i % 2 == 0 ? word >> 8 : word & 0xFF});
        }
    }
    void exchange(const std::vector<std::uint16_t>& words, int seed) {
        handshake();
        packet(words);
        frame_bytes(seed);
    }
};

TEST(ExchangeWatcher, ReportsEachFrameWithItsModeAndDecimation) {
    Traffic t;
    // No settings have been sent yet, so this frame shows what the watcher starts from: mode 0 and
    // decimation 1.
    t.exchange({}, 1);
    t.exchange({4, 1}, 2);       // display mode 1 applies to its own frame
    t.exchange({2, 8}, 3);       // decimation 8
    t.exchange({1, 0, 5000, 20000, 0x4000}, 4);  // a tone packet changes neither
    t.exchange({4, 3}, 5);       // out of range: ignored, as the board does
    t.exchange({2, 0}, 6);
    t.exchange({4, 2, 0}, 7);    // wrong length
    ASSERT_EQ(t.frames.size(), 7u);
    // One entry for each exchange above. A setting stays until a valid packet changes it: mode 1
    // holds from the second frame on, decimation 8 from the third, and the last four exchanges
    // change neither.
    const int modes[] = {0, 1, 1, 1, 1, 1, 1};
    const int decims[] = {1, 1, 8, 8, 8, 8, 8};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        host::RecordedFrame expected = make_frame(i + 1, modes[i], decims[i]);
        // The time depends on all the traffic so far. It is copied over so that the comparison
        // covers the other fields, and is checked separately below.
        expected.time = t.frames[std::size_t(i)].time;
        EXPECT_EQ(t.frames[std::size_t(i)], expected);
    }
    EXPECT_LT(t.frames[0].time, t.frames[1].time);
    EXPECT_EQ(t.frames.back().time, t.now);  // when its last byte arrived
}

TEST(ExchangeWatcher, FindsTheFramesTheBoardCompletes) {
    struct Case {
        const char* name;
        // The cases capture nothing, so they convert to plain function pointers.
        void (*run)(Traffic&);
        std::size_t frames;  // recorded before the next whole exchange
    };
    const Case cases[] = {
        {"the PC restarts during the frame: the board, sending, misses the ping and completes it",
         [](Traffic& t) {
             t.handshake();
             t.packet({});
             t.frame_bytes(1, 600);
             // No echo follows, as the board is still sending. The 600 bytes before and the 424
             // after make up the 1024 of a frame, so the ping must not make the watcher start
             // afresh.
             t.pc({0x81});
             t.frame_bytes(1, 424);
         },
         1},
        {"the PC gives up inside a packet and pings after a quiet line",
         [](Traffic& t) {
             t.handshake();
             t.pc({0, 2});
             t.board({0xAA, 2});
             // Half a word, then silence: the packet stays incomplete, and the pings of the next
             // exchange must not be taken for the rest of it.
             t.pc({0});
             t.now += pc::milliseconds(120);
         },
         0},
        {"a wrong acknowledgement",
         [](Traffic& t) {
             t.handshake();
             t.pc({0, 0});
             // An empty packet is acknowledged with AA 00. After anything else the 1024 bytes that
             // follow do not count as a frame.
             t.board({0xAB, 0x00});
             t.frame_bytes(1);
         },
         0},
        {"a wrong echo",
         [](Traffic& t) {
             t.handshake();
             t.pc({0, 2});
             t.board({0xAA, 2});
             t.pc({0, 4});
             // The PC sent 4 and 5 comes back. The second word is echoed correctly, but the packet
             // stays spoilt.
             t.board({0, 5});
             t.pc({0, 1});
             t.board({0, 1});
             t.frame_bytes(1);
         },
         0},
        {"no status byte after the echo of 0x00",
         [](Traffic& t) {
             // The 0x00 is treated like a ping here, so its echo comes without the 0x5A that
             // completes the handshake.
             for (int ping : {0x81, 0x82, 0x83, 0x84, 0x00}) {
                 t.pc({ping});
                 t.board({ping});
             }
             t.pc({0, 0});
             t.board({0xAA, 0});
             t.frame_bytes(1);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Traffic t;
        c.run(t);
        EXPECT_EQ(t.frames.size(), c.frames);
        // The next whole exchange is found again.
        t.exchange({4, 2}, 9);
        // Stops the test if the frame is missing, as back() needs one to read.
        ASSERT_EQ(t.frames.size(), c.frames + 1);
        EXPECT_EQ(t.frames.back().disp_mode, 2);
        // Words of the right seed show that no byte left over from the broken exchange has slipped
        // into this frame.
        EXPECT_EQ(t.frames.back().words, make_frame(9).words);
    }
}

// --- The recording decorator with the real program and board ---

TEST(RecordLine, RecordsEveryFrameTheProgramShows) {
    const std::string path = test_support::temp_path("record_line.txt");
    pc::MachineConfig config;
    config.start_ticks = 1000;
    pc::Machine machine(config);
    host::PanelWatch panel(machine);
    // The recording line wraps the built-in board, so the program talks to the board as usual
    // while the frames are written to the file.
    host::Result<std::unique_ptr<host::HostLine>> opened = host::RecordLine::open(
        std::make_unique<host::BoardLine>(machine.clock(), board::BoardConfig{}), path,
        host::RecordingWriter::Format::Recording, machine.clock());
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<host::HostLine> line = std::move(*opened);
    // The two have to know each other: the UART hands the line what the program sends, and the
    // line delivers the answers to the UART.
    machine.uart(1)->attach(line.get());
    line->attach(machine.uart(1));

    std::vector<std::array<std::int16_t, 512>> shown;
    std::vector<std::int16_t> modes;
    // Leaves some frames in the first mode, switches the display, then changes the decimation and
    // lets a few more frames pass, so the recording has to follow changes in mid-run.
    auto steps = host::parse_key_script("frames:3 F5 frames:2 F9 waitkey \"3\" Enter frames:3");
    ASSERT_TRUE(steps) << steps.error();
    host::KeyScriptPlayer player(panel, std::move(*steps), 0, [](const std::string&) {}, [](const std::string&) {});
    // The player is stepped from two places, at the machine's input points and after each frame
    // shown.
    machine.set_input_observer([&](pc::InputPoint) { player.step(); });
    panel.set_frame_observer([&](std::uint64_t) {
        std::array<std::int16_t, 512> words;
        // Copies the program's own buffer at the moment of display, so the recording is compared
        // with what the program received and not with what the board meant to send.
        std::copy(std::begin(frame_buf), std::end(frame_buf), words.begin());
        shown.push_back(words);
        player.step();
    });
    char name[] = "VANTREL.EXE";
    char* argv[] = {name, nullptr};
    // Returns once the program has ended; the script brings that about when its steps are done.
    ASSERT_EQ(machine.run([&] { return vantrel_main(1, argv); }), 0);
    // Destroys the line, and the recording with it, before the file is read back.
    line.reset();

    host::Result<std::vector<host::RecordedFrame>> recorded = host::read_recording(path);
    ASSERT_TRUE(recorded) << recorded.error();
    const std::vector<host::RecordedFrame>& frames = *recorded;
    // The first frame shown is drawn before the first exchange.
    ASSERT_EQ(frames.size() + 1, shown.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Shifted by one because of the extra first picture, so frame 0 of the file is the second
        // one shown.
        EXPECT_EQ(frames[i].words, shown[i + 1]);
        if (i > 0) {
            EXPECT_GT(frames[i].time, frames[i - 1].time);
        }
    }
    // F5 turned the display to the spectrum, F9 set the decimation to 3.
    EXPECT_EQ(frames.front().disp_mode, 0);
    EXPECT_EQ(frames.back().disp_mode, 1);
    EXPECT_EQ(frames.front().decim, 1);
    EXPECT_EQ(frames.back().decim, 3);
}

// --- The replay line, on a fake UART ---

class ReplayLineTest : public ::testing::Test {
protected:
    // Starts with two recorded frames, enough to tell moving on from repeating and to reach the
    // wrap back to the first.
    ReplayLineTest() : uart(clock), line(clock, {make_frame(1), make_frame(2)}) {
        line.attach(&uart);
        line.set_notice_sink([this](const std::string& text) { notices.push_back(text); });
    }

    // Sends bytes as the PC does, each after the answer to the one before
    // has come back, and returns the answers.
    std::vector<std::uint8_t> send(std::initializer_list<int> bytes, pc::LineFormat format = host::kBoardLineFormat) {
        // Forgets earlier arrivals, so the result holds just the answers to this call.
        uart.arrivals.clear();
        for (int b : bytes) {
            // A byte takes one character time in its own format to reach the line, and is handed
            // over when that has passed.
            clock.advance_to(clock.now() + format.char_time());
            line.transmit(std::uint8_t(b), format);
            settle();
        }
        return uart.bytes();
    }

    // Lets the answers still under way arrive.
    void settle() {
        // Moves the clock on by two character times at a go and stops at the first stretch in
        // which nothing arrives. A whole frame is therefore waited for, since its bytes follow one
        // another more closely than that.
        std::size_t seen;
        do {
            seen = uart.arrivals.size();
            clock.advance_to(clock.now() + 2 * host::kBoardLineFormat.char_time());
        } while (uart.arrivals.size() != seen);
    }

    static std::vector<std::uint8_t> frame_bytes(int seed) {
        std::vector<std::uint8_t> out;
        // High byte first, as on the line: -31768, the first word of seed 1, is 0x83E8 and gives
        // 83 and E8.
        for (std::int16_t w : make_frame(seed).words) {
            out.push_back(std::uint8_t(std::uint16_t(w) >> 8));
            out.push_back(std::uint8_t(w));
        }
        return out;
    }
    static std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // Declared before the UART and the line because both are built on it, and members are built in
    // the order of their declaration.
    pc::Scheduler clock;
    test_support::FakeUart uart;
    host::ReplayLine line;
    std::vector<std::string> notices;
};

TEST_F(ReplayLineTest, AnswersAsTheBoardWithTheRecordedFrames) {
    EXPECT_EQ(line.status(), "replay, 2 frames");
    EXPECT_EQ(send({0x81, 0x82, 0x83, 0x84}), (std::vector<std::uint8_t>{0x81, 0x82, 0x83, 0x84}));
    EXPECT_EQ(send({0x00}), (std::vector<std::uint8_t>{0x00, 0x5A}));
    // A packet of two words, 4 and 1: the acknowledgement AA 02, the echo of both words and then
    // the frame, without a further request.
    EXPECT_EQ(send({0x00, 0x02, 0x00, 0x04, 0x00, 0x01}),
              join({0xAA, 0x02, 0x00, 0x04, 0x00, 0x01}, frame_bytes(1)));
    EXPECT_EQ(line.status(), "replay, frame 1 of 2");
    EXPECT_TRUE(notices.empty());

    // The pings are not needed again. The first 0x00 brings the status, the other two are the
    // length of an empty packet, and the frame follows at once.
    EXPECT_EQ(send({0x00, 0x00, 0x00}), join({0x00, 0x5A, 0xAA, 0x00}, frame_bytes(2)));
    EXPECT_EQ(line.status(), "replay, frame 2 of 2");
    // The notice comes with the last frame, not with the restart that it announces.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "replay: sent the last of 2 recorded frames; starting again from the first");
    // And round again.
    EXPECT_EQ(send({0x00, 0x00, 0x00}), join({0x00, 0x5A, 0xAA, 0x00}, frame_bytes(1)));
    EXPECT_EQ(line.status(), "replay, frame 1 of 2");
}

TEST_F(ReplayLineTest, AnswersAfterTheBoardsResponseDelay) {
    clock.advance_to(pc::milliseconds(1));
    line.transmit(0x81, host::kBoardLineFormat);
    settle();
    ASSERT_EQ(uart.arrivals.size(), 1u);
    // The delay counts from the moment the byte is handed over, and the answer itself needs one
    // more character time to arrive.
    EXPECT_EQ(uart.arrivals[0].time,
              pc::milliseconds(1) + host::kBoardResponseDelay + host::kBoardLineFormat.char_time());
}

TEST_F(ReplayLineTest, DropsWhatArrivesWhileItSendsAFrame) {
    send({0x00});
    clock.advance_to(clock.now() + host::kBoardLineFormat.char_time());
    line.transmit(0x00, host::kBoardLineFormat);
    line.transmit(0x00, host::kBoardLineFormat);  // the length word: the frame follows
    // Has to end while the frame is still on its way, or the ping below would be answered.
    clock.advance_to(clock.now() + pc::milliseconds(100));
    line.transmit(0x81, host::kBoardLineFormat);  // the PC gave up: lost
    settle();
    // Nothing was cleared since the first send, so its two answers lead the list. The ping left no
    // echo, and the frame came through whole.
    EXPECT_EQ(uart.bytes(), join({0x00, 0x5A, 0xAA, 0x00}, frame_bytes(1)));
    // With the frame done, the same ping is answered again.
    EXPECT_EQ(send({0x81}), (std::vector<std::uint8_t>{0x81}));
}

TEST_F(ReplayLineTest, ResynchronisesAsTheBoardDoes) {
    // A ping where the length word should begin.
    EXPECT_EQ(send({0x00, 0x81}), (std::vector<std::uint8_t>{0x00, 0x5A, 0x81}));
    // A packet cut short and quiet for longer than 50 ms: the next byte is a ping again.
    EXPECT_EQ(send({0x00, 0x00, 0x02, 0x00}), (std::vector<std::uint8_t>{0x00, 0x5A, 0xAA, 0x02}));
    // The packet above stopped after half a word. That last 0x00 got no echo, because a word is
    // echoed once both its bytes are there. Without the pause, 0x82 would be taken for the second
    // half.
    clock.advance_to(clock.now() + pc::milliseconds(60));
    EXPECT_EQ(send({0x82}), (std::vector<std::uint8_t>{0x82}));
    // A byte in another format is lost.
    pc::LineFormat other = host::kBoardLineFormat;
    other.baud = 9600;
    // Without the wrong speed this byte would be answered with 00 5A.
    EXPECT_TRUE(send({0x00}, other).empty());
    // Nothing above completed a packet, so no frame has been sent and the status is still the one
    // from the start.
    EXPECT_EQ(line.status(), "replay, 2 frames");
}

TEST(ReplayLineOpen, RefusesWhatItCannotReplay) {
    pc::Scheduler clock;
    // A good header and nothing after it: a valid recording, but of no use for a replay.
    const std::string empty = temp_file("replay_empty.txt", "vantrel-recording 1\n");
    auto line = host::ReplayLine::open(clock, empty);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), "the recording " + empty + " holds no frame to replay");
    const std::string missing = test_support::temp_path("replay_missing.txt");
    // Clears away a file left by an earlier run. The result is ignored, as there may be none.
    std::remove(missing.c_str());
    // This time through open_line, which picks the replay by the prefix and has to pass the
    // reader's error on.
    line = host::open_line("replay:" + missing, clock, board::BoardConfig{});
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().rfind("cannot read the recording " + missing, 0), 0u) << line.error();
    const std::string one = temp_file("replay_one.txt", "vantrel-recording 1\n" + host::format_frame(make_frame(1)) + "\n");
    line = host::open_line("replay:" + one, clock, board::BoardConfig{});
    ASSERT_TRUE(line) << line.error();
    // A single frame is not written in the plural.
    EXPECT_EQ((*line)->status(), "replay, 1 frame");
}

}  // namespace
