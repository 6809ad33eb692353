// The link primitives: words on the line, receive deadlines in BIOS ticks
// (across midnight too), the key test, packet transfer and its diagnostics.

#include "pc/costs.h"
#include "tests/serial/serial_rig.h"

namespace serial_test {
namespace {

using test_support::ScriptedLine;

// Plays the far end for the blocking receive and packet functions: a test scripts answers on
// rig.line, makes its calls inside Rig::run, then compares return values, words sent and
// diagnostic text. send_pkt builds on get_int, so a missing byte leaves two messages, get_int's
// and then its own, while a wrong byte leaves only its own. Deadlines count BIOS ticks of about 55
// ms, so some tests choose the machine's starting count and line up with a tick. Scripted
// expectations are used up in order before a catch-all echo answers the rest.
pc::MachineConfig starting_at(std::uint32_t ticks) {
    pc::MachineConfig config = default_config();
    config.start_ticks = ticks;
    return config;
}

// A link test: the port opened as at start-up and the diagnostics collected.
void open_link(Rig& rig) {
    rig.open_port();
    rig.open_diag();
}

TEST(TicksSince, CountsAcrossOneMidnightReset) {
    struct Case {
        std::uint32_t start, now, ticks;
    };
    // A day has 0x1800B0 ticks, so the count goes from 0x1800AF to 0. A now below start means one
    // reset in between: from 0x1800AE to 0 is 0 + 0x1800B0 - 0x1800AE = 2.
    for (const Case& c : {Case{5, 5, 0}, Case{5, 7, 2}, Case{0xFFFF, 0x10001, 2}, Case{0x1800AF, 0, 1},
                          Case{0x1800AF, 1, 2}, Case{0x1800AE, 0, 2}, Case{0x1800AD, 0, 3}, Case{0, 0x1800AF, 0x1800AF}})
        EXPECT_EQ(ticks_since(c.start, c.now), c.ticks) << c.start << " -> " << c.now;
}

TEST(PutInt, SendsTheHighByteFirst) {
    struct Case {
        std::int16_t word;
        Bytes bytes;
    };
    // Negative words go out as their 16-bit pattern: -2 is 0xFFFE and is sent as 0xFF, 0xFE.
    for (const Case& c : {Case{0x1234, {0x12, 0x34}}, Case{-2, {0xFF, 0xFE}}, Case{0, {0x00, 0x00}},
                          Case{-32768, {0x80, 0x00}}, Case{0x00FF, {0x00, 0xFF}}}) {
        Rig rig;
        rig.run([&] {
            rig.open_port();
            put_int(c.word);
            EXPECT_TRUE(rig.line.sent().empty());  // queued, not waited for
            rig.wait_for(4 * kCharTime);
        });
        EXPECT_EQ(rig.line.sent_bytes(), c.bytes) << c.word;
    }
}

TEST(GetInt, BuildsTheWordFromTheHighByteAndTheLowByte) {
    struct Case {
        Bytes bytes;
        std::int16_t word;
    };
    // 0xAA05 is 43525, which as a signed word is 43525 - 65536 = -22011. The last case guards the
    // join: a low byte of 0x80 that was sign-extended would spoil the high byte, giving something
    // other than 0x0180.
    for (const Case& c : {Case{{0xAA, 0x05}, -22011}, Case{{0x00, 0x00}, 0}, Case{{0xFF, 0xFF}, -1},
                          Case{{0x7F, 0xFF}, 32767}, Case{{0x01, 0x80}, 0x0180}}) {
        Rig rig;
        rig.run([&] {
            open_link(rig);
            rig.line.send(c.bytes);
            rig.settle();
            // No case expects this value, so a success return without a store would show.
            std::int16_t word = 0x5555;
            EXPECT_EQ(get_int(&word), 0);
            EXPECT_EQ(word, c.word);
        });
        EXPECT_EQ(rig.diag_text(), "");
    }
}

TEST(GetInt, TakesAWordThatArrivesWhileItWaits) {
    Rig rig;
    rig.run([&] {
        open_link(rig);
        // The delay of 40 ms is well inside the limit of get_int, which is more than two ticks.
        rig.line.send(ScriptedLine::words({0xBEEF}), pc::milliseconds(40));
        std::int16_t word = 0;
        EXPECT_EQ(get_int(&word), 0);
        EXPECT_EQ(std::uint16_t(word), 0xBEEF);
    });
    EXPECT_EQ(rig.diag_text(), "");
}

TEST(GetInt, ReportsWhichByteDidNotArriveAndLeavesTheTargetAlone) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    for (const Case& c : {Case{{}, "get_int timeout hi\n"}, Case{{0x12}, "get_int timeout lo\n"}}) {
        Rig rig;
        rig.run([&] {
            open_link(rig);
            rig.line.send(c.bytes);
            std::int16_t word = 0x5555;
            EXPECT_EQ(get_int(&word), 1);
            // Nothing is stored until both bytes are in, so a timeout doesn't leave half a word
            // with the caller.
            EXPECT_EQ(word, 0x5555);
            EXPECT_EQ(com_get(), -1);  // a high byte already taken is gone
        });
        EXPECT_EQ(rig.diag_text(), c.message);
    }
}

TEST(GetChr, ReturnsAWaitingByteOrOneThatArrivesBeforeTheDeadline) {
    Rig rig;
    rig.run([&] {
        open_link(rig);
        rig.line.send({0xC3});
        rig.settle();
        // The byte comes back as 195 and not as a negative number, which leaves -1 free to mean
        // failure.
        EXPECT_EQ(get_chr(), 0xC3);

        rig.line.send({0x00}, pc::milliseconds(30));
        const pc::Time before = rig.now();
        EXPECT_EQ(get_chr(), 0x00);
        // The wait is the delay plus one character for the byte itself. get_chr returns once the
        // byte is in and doesn't hold on for the next tick.
        EXPECT_NEAR(double(rig.now() - before), double(pc::milliseconds(30) + kCharTime), 100e3);
    });
    EXPECT_EQ(rig.diag_text(), "");
}

TEST(GetChr, AnswersAPingByTheFarEndsRule) {
    Rig rig;
    // The arguments are the bytes to match, the answer, its delay and how many times the rule may
    // answer.
    rig.line.on({0x50}, {0x5A}, pc::milliseconds(2), 1);
    rig.run([&] {
        open_link(rig);
        com_put(0x50);
        EXPECT_EQ(get_chr(), 0x5A);
        com_put(0x50);  // the rule answered once only
        EXPECT_EQ(get_chr(), -1);
    });
    EXPECT_EQ(rig.line.sent_bytes(), (Bytes{0x50, 0x50}));
    EXPECT_EQ(rig.diag_text(), "get_chr timeout\n");
}

TEST(GetChr, EndsAtOnceWhenAKeyIsWaitingAndNoByte) {
    Rig rig;
    rig.machine.keyboard().push_char('q');
    rig.run([&] {
        open_link(rig);
        const pc::Time before = rig.now();
        // A key gives the same result and message as a real timeout. A caller that needs to know
        // which it was has to look at the keyboard, where the key still waits.
        EXPECT_EQ(get_chr(), -1);
        EXPECT_LT(rig.now() - before, pc::milliseconds(1));
    });
    EXPECT_EQ(rig.machine.keyboard().size(), 1u);  // left for the main loop
    EXPECT_EQ(rig.diag_text(), "get_chr timeout\n");
}

// The order of the two checks matters. With the keyboard first, a pending key would make get_chr
// report a timeout although a byte had already arrived.
TEST(GetChr, TakesAWaitingByteBeforeLookingAtTheKeyboard) {
    Rig rig;
    rig.machine.keyboard().push_char('q');
    rig.run([&] {
        open_link(rig);
        rig.line.send({0x5A});
        rig.settle();
        EXPECT_EQ(get_chr(), 0x5A);
    });
    EXPECT_EQ(rig.machine.keyboard().size(), 1u);
    EXPECT_EQ(rig.diag_text(), "");
}

// Unlike get_chr, get_int doesn't let a key end the wait, so typing during a transfer can't break
// off a word. The key stays pending through both calls, the one that succeeds and the one that
// times out.
TEST(GetInt, IsNotShortenedByAWaitingKey) {
    Rig rig;
    rig.machine.keyboard().push_char('q');
    rig.run([&] {
        open_link(rig);
        rig.line.send(ScriptedLine::words({0x0102}), pc::milliseconds(60));
        std::int16_t word = 0;
        EXPECT_EQ(get_int(&word), 0);
        EXPECT_EQ(word, 0x0102);

        const pc::Time before = rig.now();
        EXPECT_EQ(get_int(&word), 1);
        EXPECT_GE(rig.now() - before, 2 * kTick);
    });
    EXPECT_EQ(rig.machine.keyboard().size(), 1u);
    EXPECT_EQ(rig.diag_text(), "get_int timeout hi\n");
}

// The end counts are start + 2 and start + 3, less 0x1800B0 when they pass midnight. For start
// 0x1800AF that gives 1 and 2.
struct DeadlineCase {
    std::uint32_t start;  // the tick count when the wait begins
    std::uint32_t chr_end;  // the count when get_chr gives up, 2 ticks on
    std::uint32_t int_end;  // the count when get_int gives up, 3 ticks on
};

class Deadline : public testing::TestWithParam<DeadlineCase> {};

// The wait starts 20 ms into a tick interval, so it lasts 2 (3) intervals
// less those 20 ms; the count at the end shows it stopped at the right tick.
TEST_P(Deadline, GetChrGivesUpAtTheSecondTick) {
    const DeadlineCase& c = GetParam();
    Rig rig(starting_at(c.start));
    rig.run([&] {
        open_link(rig);
        // Opening the link has already used some time, so only the remainder up to 20 ms is
        // waited. The check that follows confirms that no tick has gone by yet.
        rig.wait_for(pc::milliseconds(20) - (rig.now() % kTick));
        ASSERT_EQ(rig.machine.tick_count(), c.start);
        const pc::Time before = rig.now();
        EXPECT_EQ(get_chr(), -1);
        const pc::Time waited = rig.now() - before;
        EXPECT_EQ(rig.machine.tick_count(), c.chr_end);
        // Two ticks of 54.9 ms less 20 ms is about 90 ms, which lies between one and two
        // intervals.
        EXPECT_GT(waited, 1 * kTick);
        EXPECT_LE(waited, 2 * kTick);
    });
    EXPECT_EQ(rig.diag_text(), "get_chr timeout\n");
}

TEST_P(Deadline, GetIntGivesUpAtTheThirdTick) {
    const DeadlineCase& c = GetParam();
    Rig rig(starting_at(c.start));
    rig.run([&] {
        open_link(rig);
        rig.wait_for(pc::milliseconds(20) - (rig.now() % kTick));
        ASSERT_EQ(rig.machine.tick_count(), c.start);
        const pc::Time before = rig.now();
        std::int16_t word = 7;
        EXPECT_EQ(get_int(&word), 1);
        const pc::Time waited = rig.now() - before;
        EXPECT_EQ(rig.machine.tick_count(), c.int_end);
        // Three ticks of 54.9 ms less 20 ms is about 145 ms, between two and three intervals.
        EXPECT_GT(waited, 2 * kTick);
        EXPECT_LE(waited, 3 * kTick);
    });
    EXPECT_EQ(rig.diag_text(), "get_int timeout hi\n");
}

INSTANTIATE_TEST_SUITE_P(Counts, Deadline,
                         testing::Values(DeadlineCase{1000, 1002, 1003},
                                         DeadlineCase{0xFFFF, 0x10001, 0x10002},      // carry into the high word
                                         DeadlineCase{0xFFFE, 0x10000, 0x10001},
                                         DeadlineCase{0x1FFFF, 0x20001, 0x20002},
                                         DeadlineCase{0x1800AD, 0x1800AF, 0},         // midnight inside the wait
                                         DeadlineCase{0x1800AE, 0, 1},
                                         DeadlineCase{0x1800AF, 1, 2}));

TEST(Link, WithTheDriverUninstalledEveryReceiveEndsByItsDeadline) {
    Rig rig;
    rig.run([&] {
        rig.open_diag();
        // With no port installed the word goes nowhere, and put_int must still return without
        // waiting for room.
        put_int(0x1234);
        std::int16_t word = 0;
        EXPECT_EQ(get_int(&word), 1);
        EXPECT_EQ(get_chr(), -1);
        // Even length 0 needs an acknowledgement, so this call also times out inside get_int and
        // then adds its own message.
        EXPECT_EQ(send_pkt(0), 1);
    });
    EXPECT_TRUE(rig.line.sent().empty());
    EXPECT_EQ(rig.diag_text(),
              "get_int timeout hi\nget_chr timeout\nget_int timeout hi\nsend_pkt pkt size ack timeout\n");
}

// --- Packets ---

const std::int16_t kPacket[5] = {0x0101, -2, 0x7FFF, 0x1234, -32768};

void load_packet() {
    // send_pkt takes only a length and reads the words from the shared pkt_buf, so the buffer has
    // to be filled before the call.
    for (int i = 0; i < 5; ++i) pkt_buf[i] = kPacket[i];
}

// Unsigned 16-bit arithmetic lets bit 15 flip like the others: flipped(0x0101, 15) is 0x8101.
std::uint16_t flipped(std::int16_t word, int bit) { return std::uint16_t(std::uint16_t(word) ^ (1u << bit)); }

// Acknowledges the length and echoes each word, as the board does.
ScriptedLine::Responder board_like() {
    // Shared pointers keep this state alive after the function returns and common to all copies of
    // the responder. The acknowledgement happens once per responder, so a second packet would need
    // a new one.
    auto pending = std::make_shared<Bytes>();
    auto acked = std::make_shared<bool>(false);
    return [pending, acked](std::uint8_t byte, pc::Time) {
        pending->push_back(byte);
        // Words are two bytes long, so the first byte of a pair gets no answer.
        if (pending->size() < 2) return Bytes{};
        Bytes reply = *pending;
        pending->clear();
        if (!*acked) {
            *acked = true;
            // Length 5 arrives as 0x00, 0x05 and goes back as 0xAA, 0x05. Later pairs return
            // unchanged.
            reply[0] |= 0xAA;
        }
        return reply;
    };
}

TEST(SendPkt, SendsLengthAndWordsAndPausesAfterEveryEcho) {
    Rig rig;
    rig.line.respond(board_like());
    std::int16_t result = -1;
    pc::Time returned = 0;
    rig.run([&] {
        open_link(rig);
        load_packet();
        result = send_pkt(5);
        returned = rig.now();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.diag_text(), "");
    std::vector<std::uint16_t> expected = {5};
    for (std::int16_t w : kPacket) expected.push_back(std::uint16_t(w));
    EXPECT_EQ(rig.line.sent_words(), expected);

    // The far end answers each word as its second byte ends; the answer takes
    // two characters. The next word starts leaving the UART one character
    // before its first byte ends.
    const auto& sent = rig.line.sent();
    // The length and five words make 6 * 2 = 12 bytes. The lambdas below index this list, so its
    // size is checked first.
    ASSERT_EQ(sent.size(), 12u);
    const pc::Time pause = PKT_PAUSE * pc::cost::kLoopIteration;
    // Word 0 is the length, so packet word n has index n + 1. Word w occupies bytes 2w and 2w + 1,
    // and the time recorded for a byte is when it ends.
    auto answered = [&](std::size_t word) { return sent[2 * word + 1].time + 2 * kCharTime; };
    auto next_started = [&](std::size_t word) { return sent[2 * word].time - kCharTime; };
    EXPECT_LT(next_started(1) - answered(0), pc::microseconds(200));  // no pause after the acknowledgement
    for (std::size_t w = 1; w < 5; ++w) {
        EXPECT_GE(next_started(w + 1) - answered(w), pause) << "after word " << w - 1;
        EXPECT_LT(next_started(w + 1) - answered(w), pause + pc::microseconds(200)) << "after word " << w - 1;
    }
    // No word follows the last echo, so this pause can be measured only from the moment send_pkt
    // returned.
    EXPECT_GE(returned - answered(5), pause);  // and after the last one
}

TEST(SendPkt, LengthZeroIsTheAcknowledgementAlone) {
    Rig rig;
    rig.line.expect(2, {0xAA, 0x00});
    std::int16_t result = -1;
    pc::Time returned = 0;
    rig.run([&] {
        open_link(rig);
        result = send_pkt(0);
        returned = rig.now();
        // Leaves time for a stray extra word to reach the line before the sent bytes are compared.
        rig.wait_for(pc::milliseconds(5));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.line.sent_bytes(), (Bytes{0x00, 0x00}));
    ASSERT_EQ(rig.line.sent().size(), 2u);
    EXPECT_LT(returned - (rig.line.sent()[1].time + 2 * kCharTime), pc::microseconds(200));  // no pause
    EXPECT_EQ(rig.diag_text(), "");
}

TEST(SendPkt, AnyOtherAcknowledgementIsAnError) {
    struct Case {
        std::int16_t length;
        Bytes answer;
    };
    // The right answer for length 5 is 0xAA, 0x05 and nothing else. The cases miss it by a single
    // bit, a wrong low byte, swapped bytes or a plain echo of the length.
    for (const Case& c : {Case{0, {0xAA, 0x01}}, Case{0, {0x00, 0x00}}, Case{0, {0xAB, 0x00}}, Case{0, {0x2A, 0x00}},
                          Case{0, {0xAA, 0x80}}, Case{5, {0xAA, 0x00}}, Case{5, {0x00, 0x05}}, Case{5, {0x05, 0xAA}}}) {
        Rig rig;
        rig.line.expect(2, c.answer);
        rig.line.echo();  // words sent after a wrong acknowledgement would come back
        rig.run([&] {
            open_link(rig);
            load_packet();
            EXPECT_EQ(send_pkt(c.length), 1);
            rig.wait_for(pc::milliseconds(5));
        });
        EXPECT_EQ(rig.line.sent_words(), std::vector<std::uint16_t>{std::uint16_t(c.length)});
        EXPECT_EQ(rig.diag_text(), "send_pkt pkt size ack error\n") << c.length;
    }
}

TEST(SendPkt, AMissingAcknowledgementIsATimeout) {
    struct Case {
        Bytes answer;
        const char* message;
    };
    // The length is answered either not at all or by half a word. get_int names the missing half,
    // then send_pkt names the step it was at.
    for (const Case& c : {Case{{}, "get_int timeout hi\nsend_pkt pkt size ack timeout\n"},
                          Case{{0xAA}, "get_int timeout lo\nsend_pkt pkt size ack timeout\n"}}) {
        Rig rig;
        rig.line.expect(2, c.answer);
        rig.run([&] {
            open_link(rig);
            load_packet();
            EXPECT_EQ(send_pkt(5), 1);
        });
        EXPECT_EQ(rig.line.sent_words(), std::vector<std::uint16_t>{5});
        EXPECT_EQ(rig.diag_text(), c.message);
    }
}

struct EchoCase {
    std::size_t index;  // the word whose echo goes wrong
    int bit;            // the bit flipped in it
};

class EchoError : public testing::TestWithParam<EchoCase> {};

TEST_P(EchoError, StopsAtThatWord) {
    const EchoCase& c = GetParam();
    Rig rig;
    rig.line.expect(2, {0xAA, 0x05});
    // The script is the acknowledgement, c.index correct echoes and then one with a flipped bit.
    // With index 2 the line should carry the length and words 0, 1 and 2, four in all.
    for (std::size_t i = 0; i < c.index; ++i) rig.line.expect_echo(2);
    rig.line.expect(2, ScriptedLine::words({flipped(kPacket[c.index], c.bit)}));
    // Answers any later word correctly, so a send_pkt that carried on after the bad echo would
    // show up as extra words.
    rig.line.echo();
    rig.run([&] {
        open_link(rig);
        load_packet();
        EXPECT_EQ(send_pkt(5), 1);
        rig.wait_for(pc::milliseconds(5));
    });
    std::vector<std::uint16_t> expected = {5};
    for (std::size_t i = 0; i <= c.index; ++i) expected.push_back(std::uint16_t(kPacket[i]));
    EXPECT_EQ(rig.line.sent_words(), expected);
    EXPECT_EQ(rig.diag_text(), "send_pkt [" + std::to_string(c.index) + "] echo error\n");
}

// Bits 0 and 15 are the two ends of a word, while 7 and 9 fall in its low and high byte. Words 0
// and 4 are the first and last of the packet.
INSTANTIATE_TEST_SUITE_P(Words, EchoError,
                         testing::Values(EchoCase{0, 15}, EchoCase{0, 0}, EchoCase{2, 0}, EchoCase{3, 9},
                                         EchoCase{4, 7}, EchoCase{4, 15}));

TEST(SendPkt, AMissingEchoIsATimeoutForThatWord) {
    struct Case {
        std::size_t index;
        Bytes answer;
        const char* message;
    };
    for (const Case& c : {Case{0, {}, "get_int timeout hi\nsend_pkt [0] timeout\n"},
                          Case{3, {}, "get_int timeout hi\nsend_pkt [3] timeout\n"},
                          Case{1, {0xFF}, "get_int timeout lo\nsend_pkt [1] timeout\n"}}) {
        Rig rig;
        rig.line.expect(2, {0xAA, 0x05});
        for (std::size_t i = 0; i < c.index; ++i) rig.line.expect_echo(2);
        // No answer needs a rule of its own, otherwise the catch-all echo would reply to this word
        // and no timeout would occur.
        if (c.answer.empty())
            rig.line.expect_silence(2);
        else
            rig.line.expect(2, c.answer);
        rig.line.echo();  // too late for the word that timed out
        rig.run([&] {
            open_link(rig);
            load_packet();
            EXPECT_EQ(send_pkt(5), 1);
        });
        // The length, the words before the failing one and that word itself: index 3 gives 5.
        EXPECT_EQ(rig.line.sent_words().size(), c.index + 2);
        EXPECT_EQ(rig.diag_text(), c.message);
    }
}

TEST(SendPkt, RefusesALengthBeyondThePacketBuffer) {
    Rig rig;
    rig.line.echo();
    rig.run([&] {
        open_link(rig);
        // The buffer holds 15 words, so 16 is the first length refused. The check comes before the
        // length is sent: pkt_buf isn't read past its end, and the far end isn't told to expect
        // words that won't follow.
        EXPECT_EQ(send_pkt(PKT_CAPACITY + 1), 1);
        EXPECT_EQ(send_pkt(32767), 1);
        rig.wait_for(pc::milliseconds(5));
    });
    EXPECT_TRUE(rig.line.sent().empty());
    EXPECT_EQ(rig.diag_text(), "send_pkt pkt size 16 too large\nsend_pkt pkt size 32767 too large\n");
}

TEST(SendPkt, AFullBufferGoesOut) {
    Rig rig;
    rig.line.respond(board_like());
    rig.run([&] {
        open_link(rig);
        for (int i = 0; i < PKT_CAPACITY; ++i) pkt_buf[i] = std::int16_t(i * 1000 - 7000);
        EXPECT_EQ(send_pkt(PKT_CAPACITY), 0);
    });
    // The 15 words plus the length make 16, showing that the limit itself is still accepted.
    EXPECT_EQ(rig.line.sent_words().size(), std::size_t(PKT_CAPACITY) + 1);
    EXPECT_EQ(rig.diag_text(), "");
}

TEST(ScriptedLine, RulesMatchSequencesWithoutOverlapping) {
    Rig rig;
    rig.line.on({0x01, 0x01}, {0x0A});
    // The last two arguments are a delay of 0 and a limit of two answers. The rule above gives no
    // limit.
    rig.line.on({0x02}, {0x0B}, 0, 2);
    rig.run([&] {
        rig.open_port();
        // The second 01 completes the pair and brings 0A. The fifth byte is 01 as well, but a 02
        // stands between it and the third, so no new pair forms.
        com_put_string("\x01\x01\x01\x02\x01\x02\x02");
        rig.wait_for(pc::milliseconds(5));
        Bytes got;
        for (std::int16_t c; (c = com_get()) >= 0;) got.push_back(std::uint8_t(c));
        // The third 01 would reuse the second, already matched; 02 answers twice only.
        EXPECT_EQ(got, (Bytes{0x0A, 0x0B, 0x0B}));
    });
}

TEST(ScriptedLine, SilenceDropsAnswersNotYetSent) {
    Rig rig;
    rig.line.echo(pc::milliseconds(10));
    rig.run([&] {
        rig.open_port();
        com_put(0x01);
        // Two character times are about 0.7 ms: enough for the far end to hear the byte, but far
        // short of the 10 ms before its echo.
        rig.wait_for(2 * kCharTime);
        rig.line.silence();
        com_put(0x02);
        // Long enough for both echoes to have come back, had either still been due.
        rig.wait_for(pc::milliseconds(20));
    });
    EXPECT_EQ(rig.line.heard(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(com_state().rx_count, 0);
}

}  // namespace
}  // namespace serial_test
