// The signal table follows the platform's numbering.
#include <gtest/gtest.h>

#include <string>

#include "jobs/jobs.h"

namespace {

// Checks the signal table both ways: signame gives names without the SIG prefix, with 0 as EXIT
// and the pseudo-signals QERR and DEBUG; getsignum parses names or decimal numbers and returns -1
// on failure; signalmsg gives the message text.
TEST(Signames, PlatformNumbersAndPseudoSignals)
{
    EXPECT_STREQ(signame(0), "EXIT");
    EXPECT_STREQ(signame(SIGUSR1), "USR1");
    EXPECT_STREQ(signame(SIGCHLD), "CHLD");
    EXPECT_STREQ(signame(SIGRTMIN), "RTMIN");
    EXPECT_STREQ(signame(SIGRTMAX), "RTMAX");
    EXPECT_STREQ(signame(SIGQERR), "QERR");
    EXPECT_STREQ(signame(SIGDEBUG), "DEBUG");
    // Real-time signals between the ends go by number.
    EXPECT_EQ(signame(SIGRTMIN + 1), std::to_string(SIGRTMIN + 1));
    EXPECT_EQ(getsignum("USR1"), SIGUSR1);
    // CLD is accepted as another name for SIGCHLD.
    EXPECT_EQ(getsignum("CLD"), SIGCHLD);
    EXPECT_EQ(getsignum("15"), SIGTERM);
    EXPECT_EQ(getsignum("DEBUG"), SIGDEBUG);
    EXPECT_EQ(getsignum("SIGINT"), -1) << "names are given without SIG";
    // A number outside the table fails like an unknown name.
    EXPECT_EQ(getsignum("999"), -1);
    EXPECT_EQ(getsignum("NOPE"), -1);
    EXPECT_STREQ(signalmsg(SIGSEGV), "segmentation fault");
    EXPECT_STREQ(signalmsg(0), "done");
    // Numbers past SIGNAL_COUNT get a generic message.
    EXPECT_STREQ(signalmsg(SIGNAL_COUNT + 1), "unknown signal");
}

}  // namespace
