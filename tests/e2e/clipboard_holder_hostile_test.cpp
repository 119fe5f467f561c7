// The clipboard holder under clients that misbehave: a flood of requests,
// requestors that never take the chunks they asked for, types that are
// costly to make. Meanwhile a well-behaved client is answered in time, the
// holder's memory stays bounded, it survives, and the clipboard still
// pastes the same pixels.
#include "clipboard_support.h"
#include "tests/support/clipboard_requestor.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <vector>

using namespace KavriTest;

namespace {

// A requestor on the test's own screen whose pastes come as QByteArray.
class Client : public ClipboardRequestor {
public:
    explicit Client(const QString& display) : ClipboardRequestor(display.toLatin1().constData()) { }
    std::optional<QByteArray> paste(const char* target, int timeoutMs)
    {
        const std::optional<std::string> data =
            ClipboardRequestor::paste(target, std::chrono::milliseconds(timeoutMs));
        return data ? std::optional(QByteArray::fromStdString(*data)) : std::nullopt;
    }
};

// The peak resident size of a process so far, in bytes (VmHWM).
qint64 peakMemory(qint64 pid)
{
    for (const QByteArray& line : readProc(pid, "status").split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// A well-behaved client's slowest answers while others misbehave.
struct Latency {
    qint64 targets = 0, png = 0;
    int failures = 0;
    void measure(Client& client, qsizetype pngSize)
    {
        QElapsedTimer t;
        t.start();
        failures += !client.paste("TARGETS", 5000);
        targets = std::max(targets, t.elapsed());
        t.restart();
        const std::optional<QByteArray> png = client.paste("image/png", 5000);
        failures += !png || png->size() != pngSize;
        this->png = std::max(this->png, t.elapsed());
    }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSanitizerFactor = 4;
#else
constexpr qint64 kSanitizerFactor = 1;
#endif

// Generous for a loaded machine; an idle one answers within milliseconds.
constexpr qint64 kAnswerBoundMs = 1000;

// A 1920x1080 screen of noise copied by `Kavri --desktop --clipboard`, so
// that its holder keeps the clipboard on an X server of the test's own.
class HostileClipboard : public ::testing::Test {
protected:
    explicit HostileClipboard(QSize size = QSize(1920, 1080))
        : picture_(noiseImage(size.width(), size.height(), 46))
    {
    }

    void SetUp() override
    {
        screen_ = std::make_unique<PrivateScreen>(picture_);
        ASSERT_TRUE(screen_->showing());
        here_ = std::make_unique<OtherDisplay>(screen_->display());
        QString err;
        ASSERT_EQ(kavriOnce({"--desktop", "--clipboard"}, &err), 0) << err.toStdString();
        const QList<HolderProcess> holders = holdersOf(screen_->display());
        ASSERT_EQ(holders.size(), 1);
        holder_ = holders[0].pid;
        png_ = clipboardData("image/png");
        bmp_ = clipboardData("image/bmp");
        ASSERT_EQ(differingPixels(QImage::fromData(png_, "PNG"), picture_), 0);
        ASSERT_EQ(differingPixels(QImage::fromData(bmp_, "BMP"), picture_), 0);
    }

    // What the holder may use at its peak: the program itself and a few
    // times the picture's PNG and BMP (the PNG it keeps, the BMP made once
    // and shared by every transfer, the decoded picture while encoding).
    // AddressSanitizer's shadow, redzones and quarantine of freed blocks
    // come on top: there, four times that.
    qint64 memoryBound() const
    {
        return kSanitizerFactor * (64 * 1024 * 1024 + 4 * (png_.size() + bmp_.size()));
    }

    // After the misbehaviour: the same holder, within its memory bound,
    // still pasting the same pixels.
    void expectSurvivedIntact(const Latency& latency)
    {
        std::printf("TARGETS answered within %lld ms, image/png pasted within %lld ms\n",
            static_cast<long long>(latency.targets), static_cast<long long>(latency.png));
        EXPECT_EQ(latency.failures, 0);
        EXPECT_LT(latency.targets, kAnswerBoundMs);
        EXPECT_LT(latency.png, kAnswerBoundMs);
        const qint64 peak = peakMemory(holder_);
        std::printf("holder's peak memory %lld MiB, bound %lld MiB\n", static_cast<long long>(peak >> 20),
            static_cast<long long>(memoryBound() >> 20));
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, memoryBound());
        const QList<HolderProcess> holders = holdersOf(screen_->display());
        ASSERT_EQ(holders.size(), 1);
        EXPECT_EQ(holders[0].pid, holder_);
        EXPECT_EQ(clipboardData("image/png"), png_);
        EXPECT_EQ(differingPixels(QImage::fromData(clipboardData("image/bmp"), "BMP"), picture_), 0);
    }

    void TearDown() override
    {
        here_.reset();
        if (screen_)
            screen_->stop();
    }

    const QImage picture_;
    std::unique_ptr<PrivateScreen> screen_;
    std::unique_ptr<OtherDisplay> here_;
    qint64 holder_ = 0;
    QByteArray png_, bmp_;
};

// A 3840x2160 screen: its decoded picture is larger than what the memory
// allocator serves from its heaps, so it takes address space of its own.
class HostileClipboardOf4K : public HostileClipboard {
protected:
    HostileClipboardOf4K() : HostileClipboard(QSize(3840, 2160)) { }
};

}  // namespace

TEST_F(HostileClipboard, AFloodOfRequestsFromOneWindowLeavesOthersAnswered)
{
    Client hostile(screen_->display()), wellBehaved(screen_->display());
    ASSERT_TRUE(hostile.connected() && wellBehaved.connected());
    const xcb_window_t window = hostile.newWindow();
    const xcb_atom_t bmp = hostile.atom("image/bmp");
    Latency latency;
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 3000) {
        for (int i = 0; i < 500; ++i)
            hostile.ask(window, bmp);
        hostile.flush();
        latency.measure(wellBehaved, png_.size());
    }
    expectSurvivedIntact(latency);
}

TEST_F(HostileClipboard, RequestorsThatNeverTakeTheirChunksLeaveOthersAnswered)
{
    // Many clients, each with many windows, each asking for the BMP (sent
    // in INCR steps) and never deleting the property to take a step.
    std::vector<std::unique_ptr<Client>> hostile;
    for (int c = 0; c < 10; ++c) {
        hostile.push_back(std::make_unique<Client>(screen_->display()));
        ASSERT_TRUE(hostile.back()->connected());
    }
    Client wellBehaved(screen_->display());
    ASSERT_TRUE(wellBehaved.connected());
    Latency latency;
    for (int round = 0; round < 20; ++round) {
        for (auto& client : hostile) {
            client->ask(client->newWindow(), client->atom("image/bmp"));
            client->flush();
        }
        latency.measure(wellBehaved, png_.size());
    }
    // A well-behaved BMP paste has its turn among them.
    const std::optional<QByteArray> pasted = wellBehaved.paste("image/bmp", 5000);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(differingPixels(QImage::fromData(*pasted, "BMP"), picture_), 0);
    expectSurvivedIntact(latency);
}

TEST_F(HostileClipboard, CostlyTypesAreAnsweredWithoutHoldingUpOthers)
{
    // Every type offered, each asked for five times by a client of its
    // own, XPM first: its colour table makes a noisy picture cost Qt's
    // writer seconds and a hundred megabytes.
    QStringList types = {"image/xpm"};
    for (const QString& type : clipboardTargets())
        if (type.startsWith("image/") && !types.contains(type))
            types << type;
    ASSERT_GT(types.size(), 5);
    constexpr int kTimes = 5;
    struct Asker {
        QString type;
        std::unique_ptr<Client> client;
        int served = 0, refused = 0;
    };
    std::vector<Asker> askers;
    for (const QString& type : types) {
        Asker& asker = askers.emplace_back(Asker{type, std::make_unique<Client>(screen_->display())});
        ASSERT_TRUE(asker.client->connected());
        for (int i = 0; i < kTimes; ++i)
            asker.client->ask(asker.client->newWindow(), asker.client->atom(type.toLatin1().constData()));
        asker.client->flush();
    }
    Client wellBehaved(screen_->display());
    ASSERT_TRUE(wellBehaved.connected());
    Latency latency;
    auto answered = [&] {
        int n = 0;
        for (Asker& asker : askers) {
            asker.client->countAnswers(asker.served, asker.refused);
            n += asker.served + asker.refused;
        }
        return n;
    };
    QElapsedTimer t;
    t.start();
    while (answered() < kTimes * int(askers.size()) && t.elapsed() < 10000)
        latency.measure(wellBehaved, png_.size());
    std::printf("%d requests for %zu types answered in %lld ms\n", answered(), askers.size(),
        static_cast<long long>(t.elapsed()));
    // None left waiting: XPM of too many colours refused, every other type served.
    for (const Asker& asker : askers) {
        const bool xpm = asker.type == "image/xpm";
        EXPECT_EQ(asker.served, xpm ? 0 : kTimes) << asker.type.toStdString();
        EXPECT_EQ(asker.refused, xpm ? kTimes : 0) << asker.type.toStdString();
    }
    expectSurvivedIntact(latency);
}

TEST_F(HostileClipboardOf4K, OutOfMemoryARequestIsRefusedAndTheHolderGoesOn)
{
    // The holder's address space limited to a few megabytes more than it
    // has: too little to decode the picture for a type not made yet (the
    // BMP is, by SetUp).
    qint64 size = 0;
    for (const QByteArray& line : readProc(holder_, "status").split('\n'))
        if (line.startsWith("VmSize:"))
            size = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    ASSERT_GT(size, 0);
    rlimit before{}, tight{};
    ASSERT_EQ(prlimit(pid_t(holder_), RLIMIT_AS, nullptr, &before), 0);
    tight = {rlim_t(size + 4 * 1024 * 1024), before.rlim_max};
    ASSERT_EQ(prlimit(pid_t(holder_), RLIMIT_AS, &tight, nullptr), 0);
    Client wellBehaved(screen_->display());
    ASSERT_TRUE(wellBehaved.connected());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(wellBehaved.paste("image/ppm", 5000));
    EXPECT_LT(t.elapsed(), kAnswerBoundMs) << "a refusal, not silence";
    Latency latency;
    latency.measure(wellBehaved, png_.size());
    // With memory back, it is made after all.
    ASSERT_EQ(prlimit(pid_t(holder_), RLIMIT_AS, &before, nullptr), 0);
    const std::optional<QByteArray> pasted = wellBehaved.paste("image/ppm", 5000);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(differingPixels(QImage::fromData(*pasted, "PPM"), picture_), 0);
    expectSurvivedIntact(latency);
}
