// A connection's bookkeeping without sockets: the write queue with its byte bound and its close after
// the flush, the watch over a client falling behind, and an admission's share of the budgets.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/Admission.h"
#include "server/Limits.h"
#include "server/Metrics.h"
#include "server/WriteQueue.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;

TEST(ServerWriteQueue, TheByteBoundCountsNothingOverItAndTheOverflowIsToldOnce) {
    WriteQueue queue;
    EXPECT_TRUE(queue.Reserve(60, 100));
    EXPECT_FALSE(queue.Reserve(41, 100));
    EXPECT_EQ(queue.QueuedBytes(), 60u);
    EXPECT_TRUE(queue.Reserve(40, 100));
    EXPECT_EQ(queue.QueuedBytes(), 100u);
    EXPECT_TRUE(queue.FirstOverflow());
    EXPECT_FALSE(queue.FirstOverflow());
    queue.Unreserve(100);
    EXPECT_EQ(queue.QueuedBytes(), 0u);
}

TEST(ServerWriteQueue, WritesGoInOrderAndAFlushKeepsOnlyTheOneInFlight) {
    WriteQueue queue;
    for (const std::string text : {"one", "three", "seven55"}) {
        ASSERT_TRUE(queue.Reserve(text.size(), 1000));
        queue.Push(text);
    }
    EXPECT_EQ(queue.BeginWrite(), "one");
    EXPECT_TRUE(queue.Writing());
    EXPECT_EQ(queue.EndWrite(), 3u);
    EXPECT_EQ(queue.QueuedBytes(), 12u);
    EXPECT_EQ(queue.BeginWrite(), "three");
    // A close without the flush: the message in flight is finished, the one behind it dropped.
    queue.DropUnsent();
    EXPECT_EQ(queue.QueuedBytes(), 5u);
    queue.CloseAfterFlush(CloseCode::TryAgainLater, "why");
    EXPECT_EQ(queue.EndWrite(), 5u);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    const CloseReason* close = queue.TakeClose();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->Code, CloseCode::TryAgainLater);
    EXPECT_EQ(close->Reason, "why");
    EXPECT_EQ(queue.TakeClose(), nullptr); // sent once
}

TEST(ServerWriteQueue, AGoneConnectionDropsItsQueueUnlessAWriteIsInFlight) {
    WriteQueue queue;
    for (const std::string text : {"ab", "cde"}) {
        ASSERT_TRUE(queue.Reserve(text.size(), 1000));
        queue.Push(text);
    }
    queue.BeginWrite();
    queue.DropIfIdle();
    EXPECT_EQ(queue.QueuedBytes(), 5u);
    queue.EndWrite();
    queue.DropIfIdle();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.QueuedBytes(), 0u);
}

TEST(ServerWriteQueue, AClientBehindForTenSecondsIsJudgedAndOneThatCatchesUpIsNot) {
    BehindWatch watch(1.0);
    const TimePoint start{};
    int asked = 0;
    auto kernel = [&](size_t unsent) {
        return [&asked, unsent] {
            ++asked;
            return unsent;
        };
    };
    // Keeping up: the kernel is asked at most once a second.
    EXPECT_FALSE(watch.Check(start + 1s, 100, 100, kernel(0)));
    EXPECT_FALSE(watch.Check(start + 1s + 500ms, 100, 100, kernel(0)));
    EXPECT_EQ(asked, 1);
    // Three states' worth unsent: behind from now, judged once ten seconds have passed.
    EXPECT_FALSE(watch.Check(start + 3s, 300, 100, kernel(0)));
    EXPECT_FALSE(watch.Check(start + 12s, 100, 100, kernel(500)));
    const auto verdict = watch.Check(start + 13s, 100, 100, kernel(500));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->Unsent, 600u);
    EXPECT_EQ(verdict->For, 10s);
    // Caught up: the clock starts again.
    EXPECT_FALSE(watch.Check(start + 14s, 100, 100, kernel(0)));
    EXPECT_FALSE(watch.Check(start + 20s, 300, 100, kernel(0)));
    EXPECT_FALSE(watch.Check(start + 29s, 300, 100, kernel(0)));
    EXPECT_TRUE(watch.Check(start + 30s, 300, 100, kernel(0)));
}

struct Desk {
    Metrics Stats;
    AddressBudgets Budgets{AddressBudgets::Limits{2, 5, 0}};
    RefusalLog Refusals{Stats};
    AdmissionDesk Admissions{Stats, Budgets, Refusals};
};

TEST(ServerAdmission, WhatAnAdmissionHoldsGoesBackOnceWhenItGoes) {
    Desk desk;
    ASSERT_TRUE(desk.Budgets.TryConnect("a"));
    {
        Admission admission(desk.Admissions, std::string("a"));
        EXPECT_EQ(desk.Stats.Handshakes.load(), 1);
        admission.HandshakeDone();
        admission.HandshakeDone();
        EXPECT_EQ(desk.Stats.Handshakes.load(), 0);
        EXPECT_EQ(desk.Budgets.Connections("a"), 1);
    }
    EXPECT_EQ(desk.Budgets.Connections("a"), 0);
    // A proxied one counts once its address is known, and not over that address's budget.
    ASSERT_TRUE(desk.Budgets.TryConnect("b"));
    ASSERT_TRUE(desk.Budgets.TryConnect("b"));
    Admission proxied(desk.Admissions, std::nullopt);
    EXPECT_FALSE(proxied.Counted());
    EXPECT_FALSE(proxied.Count("b"));
    EXPECT_TRUE(proxied.Count("c"));
    EXPECT_EQ(desk.Budgets.Connections("c"), 1);
    proxied.Uncount();
    EXPECT_EQ(desk.Budgets.Connections("c"), 0);
}

TEST(ServerAdmission, OnlyAHandshakeOlderThanTheLimitGivesWayAndItIsClosed) {
    Desk desk;
    int evicted = 0;
    Admission admission(desk.Admissions, std::nullopt);
    admission.OnEvict([&] { ++evicted; });
    EXPECT_FALSE(desk.Admissions.EvictOldest(1h));
    EXPECT_EQ(evicted, 0);
    EXPECT_TRUE(desk.Admissions.EvictOldest(0s));
    EXPECT_EQ(evicted, 1);
    EXPECT_EQ(desk.Stats.Handshakes.load(), 0);
    EXPECT_EQ(desk.Stats.Refusals[static_cast<size_t>(Refusal::SlowHandshake)].load(), 1u);
    // Its slot is given back once: the handshake ending later changes nothing.
    admission.HandshakeDone();
    EXPECT_EQ(desk.Stats.Handshakes.load(), 0);
    EXPECT_FALSE(desk.Admissions.EvictOldest(0s));
}

} // namespace
} // namespace Tinderbrisk::Server
