// The mail sender against the loopback SMTP sink.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "SmtpSink.h"
#include "ywh.h"

namespace {

using ywhtest::Mail;
using ywhtest::SmtpSink;

// The output is passed with its size, so "" means there is no output; the leading 0 is the same in
// every call.
int send(const std::string& server, const char* receiver, const char* sender,
         const char* subject, const char* message, const char* title, const std::string& out) {
  return YWH_SendMail(0, server.c_str(), receiver, sender, subject, message, title, out.data(),
                      static_cast<int32_t>(out.size()));
}

TEST(YwhSendMail, DeliversTheMessageAndTheOutputAsAnAttachment) {
  SmtpSink sink;
  // Lines that SMTP must dot-stuff and a long line survive the trip.
  std::string output = "<?xml version=\"1.0\"?>\r\n.\r\n..x\n<ROW>" + std::string(3000, 'a') +
                       "</ROW>\n";
  ASSERT_EQ(YWH_OK, send(sink.address(), "ops@example.com", "hub@example.com", "Nightly rows",
                         "Rows attached.\n.\nEnd", "rows.xml", output));
  std::vector<Mail> mails = sink.waitForMails(1);
  ASSERT_EQ(1u, mails.size());
  const Mail& m = mails[0];
  // In the envelope the addresses are in angle brackets; the From and To headers carry them bare.
  EXPECT_EQ("<hub@example.com>", m.from);
  ASSERT_EQ(1u, m.rcpts.size());
  EXPECT_EQ("<ops@example.com>", m.rcpts[0]);
  EXPECT_EQ("Nightly rows", m.header("Subject"));
  EXPECT_EQ("hub@example.com", m.header("From"));
  EXPECT_EQ("ops@example.com", m.header("To"));
  // The title becomes the attachment's file name, which is how part finds it.
  EXPECT_EQ(output, m.part("filename=\"rows.xml\""));
  std::string text = m.part("text/plain");
  EXPECT_NE(std::string::npos, text.find("Rows attached.")) << text;
  EXPECT_NE(std::string::npos, text.find("End")) << text;
}

TEST(YwhSendMail, SeveralReceiversAndNoAttachmentWithoutOutput) {
  SmtpSink sink;
  // Receivers split by commas or semicolons, with or without brackets and spaces, each become one
  // RCPT. A null subject, a null title and empty output are all accepted.
  ASSERT_EQ(YWH_OK, send(sink.address(), "a@x.org, <b@x.org>;c@x.org", "s@x.org", nullptr, "hi",
                         nullptr, ""));
  std::vector<Mail> mails = sink.waitForMails(1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ((std::vector<std::string>{"<a@x.org>", "<b@x.org>", "<c@x.org>"}), mails[0].rcpts);
  // part returns "" because no part carries a file name.
  EXPECT_EQ("", mails[0].part("filename="));
}

TEST(YwhSendMail, RefusalsAndBrokenConnectionsAreFailures) {
  struct Case {
    const char* verb;
    const char* reply;
    SmtpSink::Mode mode;
    int expected;
  } cases[] = {
      {"MAIL", "553 sender refused", SmtpSink::kNormal, YWH_REFUSED},
      {"RCPT", "550 no such user", SmtpSink::kNormal, YWH_REFUSED},
      {"DATA", "554 no data today", SmtpSink::kNormal, YWH_REFUSED},
      {".", "552 too big", SmtpSink::kNormal, YWH_REFUSED},
      {"", "", SmtpSink::kDropAfterGreeting, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    SmtpSink sink;
    // An empty verb in the table means no refusal, only the mode.
    if (*c.verb != '\0') sink.refuse(c.verb, c.reply);
    sink.setMode(c.mode);
    int rc = send(sink.address(), "r@x.org", "s@x.org", "s", "m", "t.xml", "<x/>");
    // A negative expected value asks only that the call fail, which is the drop case.
    if (c.expected >= 0)
      EXPECT_EQ(c.expected, rc);
    else
      EXPECT_NE(YWH_OK, rc);
    // Nothing is recorded, and a single connection shows the sender does not retry after a refusal
    // or a drop.
    EXPECT_TRUE(sink.mails().empty());
    EXPECT_EQ(1, sink.connections());
  }
}

TEST(YwhSendMail, ClosedPortAndSilentServer) {
  int closedPort;
  {
    // Destroying the sink closes its listening socket, so its port is left with no listener in
    // this process.
    SmtpSink gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(YWH_NOT_CONNECTED, send("127.0.0.1:" + std::to_string(closedPort), "r@x.org",
                                    "s@x.org", "s", "m", "t", "<x/>"));
  SmtpSink silent;
  silent.setMode(SmtpSink::kSilent);
  // The silent sink never sends a greeting, so the one-second YWH_MAIL_TIMEOUT must end the call;
  // the variable is cleared afterwards.
  setenv("YWH_MAIL_TIMEOUT", "1", 1);
  EXPECT_EQ(YWH_TIMED_OUT, send(silent.address(), "r@x.org", "s@x.org", "s", "m", "t", "<x/>"));
  unsetenv("YWH_MAIL_TIMEOUT");
}

TEST(YwhSendMail, BadArgumentsNeverConnect) {
  SmtpSink sink;
  // The sink is there only to give a reachable address whose connections are counted.
  const std::string good = sink.address();
  struct Case {
    std::string server;
    const char* receiver;
    const char* sender;
    const char* subject;
    const char* title;
  } cases[] = {
      {good, "r@x.org", "s@x.org", "hi\r\nBcc: spy@x.org", "t"},
      {good, "r@x.org\r\nRCPT TO:<spy@x.org>", "s@x.org", "s", "t"},
      {good, "r@x.org", "s@x.org>\r\nRCPT TO:<spy@x.org", "s", "t"},
      {good, "r@x.org", "s@x.org", "s", "t.xml\"\r\nX-Evil: 1"},
      // Each receiver and the sender is one address: nothing may follow it
      // into the SMTP command as a parameter.
      {good, "<r@x.org> NOTIFY=NEVER <c@x.org>", "s@x.org", "s", "t"},
      {good, "r@x.org> NOTIFY=NEVER <c@x.org", "s@x.org", "s", "t"},
      {good, "ok@x.org, <r@x.org>\tORCPT=rfc822;c@x.org", "s@x.org", "s", "t"},
      {good, "<<r@x.org>>", "s@x.org", "s", "t"},
      {good, "<>", "s@x.org", "s", "t"},
      {good, "r@x.org", "s@x.org> SMTPUTF8", "s", "t"},
      {good, "r@x.org", "s@x.org BODY=8BITMIME", "s", "t"},
      {good, " , ;", "s@x.org", "s", "t"},
      {good, nullptr, "s@x.org", "s", "t"},
      {good, "r@x.org", "", "s", "t"},
      {"user@" + good, "r@x.org", "s@x.org", "s", "t"},
      {good + "/path", "r@x.org", "s@x.org", "s", "t"},
      {"127.0.0.1:port", "r@x.org", "s@x.org", "s", "t"},
      {"", "r@x.org", "s@x.org", "s", "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " / " + (c.receiver ? c.receiver : "null"));
    EXPECT_EQ(YWH_BAD_ARGUMENT, send(c.server, c.receiver, c.sender, c.subject, "m", c.title,
                                     "<x/>"));
  }
  // Zero connections shows that every argument is checked before any connection is opened.
  EXPECT_EQ(0, sink.connections());
}

}  // namespace
