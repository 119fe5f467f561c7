// The result every operation of Kavri's own reports: exactly one of a
// value, a failure with its number and text, or a cancel.
#include "runtime/result.h"

#include <gtest/gtest.h>

using Runtime::Failure;
using Runtime::Result;

TEST(Result, HoldsExactlyOneOfValueFailureAndCancel)
{
    const Result<int> value = 7;
    const Result<int> failure = Failure{Runtime::errDiskFull, "full"};
    const Result<int> cancel = Runtime::kCancelled;
    struct Case {
        const Result<int>& result;
        bool ok, failed, cancelled;
    } cases[] = {{value, true, false, false}, {failure, false, true, false}, {cancel, false, false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.ok(), c.ok);
        EXPECT_EQ(static_cast<bool>(c.result), c.ok);
        EXPECT_EQ(c.result.failed(), c.failed);
        EXPECT_EQ(c.result.cancelled(), c.cancelled);
    }
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(failure.failure().number, Runtime::errDiskFull);
    EXPECT_EQ(failure.failure().message, "full");
    EXPECT_THROW((void)cancel.value(), std::bad_variant_access);
}

TEST(Result, FailuresCarryTheRuntimeTextAndRaiseAsTheErrorTheyCameFrom)
{
    const Failure missing = Failure::of(Runtime::errFileNotFound);
    EXPECT_EQ(missing.message, Runtime::errorText(Runtime::errFileNotFound));
    try {
        Failure{Runtime::errPathFileAccess, "no room"}.raise();
        FAIL() << "raise() returned";
    } catch (const Runtime::RuntimeError& e) {
        const Failure back = Failure::from(e);
        EXPECT_EQ(back.number, Runtime::errPathFileAccess);
        EXPECT_EQ(back.message, "no room");
    }
    const Runtime::Status done = Runtime::succeeded();
    EXPECT_TRUE(done.ok());
}

TEST(Result, StatusOfACallIsWhatItReturnsOrTheErrorItRaised)
{
    EXPECT_TRUE(Runtime::statusOf([] {}).ok());
    const Runtime::Status raised =
        Runtime::statusOf([] { throw Runtime::RuntimeError(Runtime::errDiskFull, "no room left"); });
    ASSERT_TRUE(raised.failed());
    EXPECT_EQ(raised.failure().number, Runtime::errDiskFull);
    EXPECT_EQ(raised.failure().message, "no room left");
    const Runtime::Status returned =
        Runtime::statusOf([]() -> Runtime::Status { return Failure::of(Runtime::errPrinter); });
    ASSERT_TRUE(returned.failed());
    EXPECT_EQ(returned.failure().number, Runtime::errPrinter);
}
