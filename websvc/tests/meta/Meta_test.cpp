// Meta requests through the SOAP parser and the in-memory request double:
// e-mail, redirect, execute, attach, insert, style sheets and the logon that
// export, redirect and e-mail need.
#include <string>

#include "MetaFixture.h"
#include "MiniHttpServer.h"
#include "SmtpSink.h"

namespace {

using ywhtest::SmtpSink;

class MetaRequestTest : public MetaTest {};

// Builds a QY_EMail request that logs on as wuser and sets every mail field. `extra` goes just
// before the closing tag, so any sub-requests follow the attachment title. The message holds an
// escaped ampersand, so the tests can check that it stays escaped in the XML body and arrives
// unescaped in the mail text.
std::string mailRequest(const std::string& server, const std::string& extra = "") {
  return "<QY_EMail>" + logon("wuser", "wpw") + "<server>" + server +
         "</server><sender>hub@example.com</sender><receiver>ops@example.com</receiver>"
         "<subject>Disks</subject><message>Nightly &amp; weekly</message>"
         "<attachmenttitle>disks.xml</attachmenttitle>" +
         extra + "</QY_EMail>";
}

// Three gets are spliced in, so the message element and the table element must each appear three
// times in the response. Exactly one mail must still be sent, and its attachment is the whole
// collected document.
TEST_F(MetaRequestTest, EMailWritesTheMessageBeforeEachGetAndMailsTheDocument) {
  SmtpSink sink;
  Posted p = post(mailRequest(sink.address(), getRequest() + getRequest() + getRequest()));
  ASSERT_EQ(0, p.status) << p.fault << " " << p.detail;
  EXPECT_EQ(3, countOf(p.body, "<MESSAGE>Nightly &amp; weekly</MESSAGE>")) << p.body;
  EXPECT_EQ(3, countOf(p.body, "<TABLE name=\"DEMO.DISK\">")) << p.body;
  std::vector<ywhtest::Mail> mails = sink.waitForMails(1);
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ("Disks", mails[0].header("Subject"));
  const std::string attachment = mails[0].part("filename=\"disks.xml\"");
  EXPECT_EQ(3, countOf(attachment, "<MESSAGE>")) << attachment;
  EXPECT_NE(std::string::npos, attachment.find("d2")) << attachment;
  // The client receives the document that was mailed.
  EXPECT_NE(std::string::npos, p.body.find(attachment));
  EXPECT_NE(std::string::npos, mails[0].part("text/plain").find("Nightly & weekly"));
}

// Each request lacking a field must give status 6 as a client fault. The server is checked before
// the sender and the receiver, so the last case, which has nothing, reports the server message.
TEST_F(MetaRequestTest, EMailMissingPartsAndRefusingServer) {
  SmtpSink sink;
  const std::string who = logon("wuser", "wpw");
  struct Case {
    std::string body;
    const char* fault;
  } cases[] = {
      {"<QY_EMail>" + who + "<sender>s@x</sender><receiver>r@x</receiver></QY_EMail>",
       "Email server name/address missing."},
      {"<QY_EMail>" + who + "<server>" + sink.address() + "</server><receiver>r@x</receiver></QY_EMail>",
       "Email sender name missing."},
      {"<QY_EMail>" + who + "<server>" + sink.address() + "</server><sender>s@x</sender></QY_EMail>",
       "Email receiver name missing."},
      {"<QY_EMail>" + who + "</QY_EMail>", "Email server name/address missing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Posted p = post(c.body);
    EXPECT_EQ(6, p.status);
    EXPECT_EQ(c.fault, p.fault);
    EXPECT_TRUE(p.clientFault);
  }
  // This is checked before the refused send, so any connection here could only come from one of
  // the missing-field cases.
  EXPECT_EQ(0, sink.connections());
  // The sink now rejects the recipient with 550. The whole request must then fail, and no mail may
  // be stored.
  sink.refuse("RCPT", "550 no such user");
  Posted refused = post(mailRequest(sink.address(), getRequest()));
  EXPECT_EQ(6, refused.status);
  EXPECT_EQ("Unable to email data.", refused.fault);
  EXPECT_TRUE(sink.mails().empty());
}

// Each of the three methods is tried with every refused credential, and then once with the update
// user wuser. The counts checked afterwards prove that refused attempts cause no side effect at
// all.
TEST_F(MetaRequestTest, ExportRedirectAndEMailNeedAnUpdateUserWhoLogsOn) {
  SmtpSink sink;
  MiniHttpServer peer(envelope("<answer/>"));
  struct Method {
    const char* name;
    std::string inner;
  } methods[] = {
      {"QY_Export", "<filename>out.xml</filename>" + getRequest()},
      {"QY_Redirect", "<request endpoint=\"" + peer.url() + "\">" + envelope("<QY_Get/>").substr(21) +
                          "</request>"},
      {"QY_EMail", "<server>" + sink.address() +
                       "</server><sender>s@x.org</sender><receiver>r@x.org</receiver>" + getRequest()},
  };
  struct Who {
    std::string credentials;
    int status;
    const char* fault;
  } refused[] = {
      {"", 401, "Missing Userid or Password for ZHX validation."},
      {"<userid>wuser</userid>", 401, "Missing Userid or Password for ZHX validation."},
      {logon("quser", "qpw"), 6, "Hub User Access List Validation Failed."},
      {logon("wuser", "wrong"), 1005, "ZHX logon validation failed."},
      {logon("nobody", "x"), 1021, "ZHX logon validation failed."},
  };
  for (const Method& m : methods) {
    for (const Who& w : refused) {
      SCOPED_TRACE(std::string(m.name) + " " + w.credentials);
      Posted p = post(std::string("<") + m.name + ">" + w.credentials + m.inner + "</" + m.name + ">");
      EXPECT_EQ(w.status, p.status);
      EXPECT_EQ(w.fault, p.fault);
    }
  }
  // After all fifteen refusals there is no export file, no peer connection and no mail.
  EXPECT_FALSE(fs::exists(web / "out.xml"));
  EXPECT_EQ(0, peer.connections());
  EXPECT_EQ(0, sink.connections());

  // Logged on as wuser, each method must succeed. That leaves exactly one file, one peer
  // connection and one mail.
  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    Posted p = post(std::string("<") + m.name + ">" + logon("wuser", "wpw") + m.inner + "</" +
                    m.name + ">");
    EXPECT_EQ(0, p.status) << p.fault << " " << p.detail;
    EXPECT_EQ("", p.fault);
  }
  EXPECT_TRUE(fs::exists(web / "out.xml"));
  EXPECT_EQ(1, peer.connections());
  EXPECT_EQ(1u, sink.waitForMails(1).size());
}

TEST_F(MetaRequestTest, RedirectAppendsTheAnswersBodyContentOrTheWholeAnswer) {
  MiniHttpServer soapPeer(envelope("<Answer>forty-two</Answer>"));
  MiniHttpServer plainPeer("<plain>no envelope</plain>");
  int closedPort;
  {
    MiniHttpServer gone("");
    closedPort = std::stoi(gone.url().substr(17));
  }
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/soap";
  const std::string forwarded = envelope("<QY_Get><table>DEMO.DISK</table></QY_Get>").substr(21);
  auto redirect = [&](const std::string& url) {
    return "<QY_Redirect>" + logon("wuser", "wpw") + "<request endpoint=\"" + url + "\">" +
           forwarded + "</request></QY_Redirect>";
  };

  // For a SOAP answer, only the body content is appended. The peer must have received a full
  // envelope that still carries the table.
  Posted p = post(redirect(soapPeer.url()));
  EXPECT_EQ(0, p.status);
  EXPECT_NE(std::string::npos, p.body.find("<Answer>forty-two</Answer>")) << p.body;
  ASSERT_EQ(1u, soapPeer.bodies().size());
  EXPECT_NE(std::string::npos, soapPeer.bodies()[0].find("<SOAP-ENV:Envelope"));
  EXPECT_NE(std::string::npos, soapPeer.bodies()[0].find("<table>DEMO.DISK</table>"));

  // An answer without an envelope is appended whole.
  p = post(redirect(plainPeer.url()));
  EXPECT_EQ(0, p.status);
  EXPECT_NE(std::string::npos, p.body.find("<plain>no envelope</plain>")) << p.body;

  // A peer that cannot be reached gives a client fault, with the endpoint URL as the detail.
  p = post(redirect(closedUrl));
  EXPECT_EQ("Unable to redirect SOAP request.", p.fault);
  EXPECT_EQ(closedUrl, p.detail);
  EXPECT_TRUE(p.clientFault);

  p = post("<QY_Redirect>" + logon("wuser", "wpw") + "<request>" + forwarded +
           "</request></QY_Redirect>");
  EXPECT_EQ("No endpoint attribute specified for QY_Redirect request.", p.fault);
  // This request has an endpoint but no envelope, so it is refused before any connection is made.
  // The final count stays at the single connection from the first redirect.
  p = post("<QY_Redirect>" + logon("wuser", "wpw") + "<request endpoint=\"" + soapPeer.url() +
           "\"><other/></request></QY_Redirect>");
  EXPECT_EQ("Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.", p.fault);
  EXPECT_EQ(1, soapPeer.connections());
}

// Each request element is dispatched by its first child. An id attribute wraps that child's output
// in an XML element with that ID, and an unknown child yields an empty wrapper. A failed attach
// writes an error line and processing goes on.
TEST_F(MetaRequestTest, RequestElementsByTheirChild) {
  writeWebFile("part.xml", "<PART>attached</PART>");
  // Export is the carrier: it writes the document it collected to a file.
  auto exported = [&](const std::string& requests) {
    Posted p = post("<QY_Export>" + logon("wuser", "wpw") + "<filename>doc.xml</filename>" +
                    requests + "</QY_Export>");
    EXPECT_EQ(0, p.status) << p.fault;
    return readAll(web / "doc.xml");
  };
  struct Case {
    const char* name;
    std::string requests;
    std::string expected;
  } cases[] = {
      {"id with an unknown child", "<request id=\"7\"><unknown><x/></unknown></request>",
       "<XML ID=\"7\"></XML>"},
      {"attach then insert",
       "<request><attach>part.xml</attach></request><request><insert><B c=\"1\">t</B></insert></request>",
       "<PART>attached</PART><insert><B c=\"1\">t</B></insert>"},
      {"missing attach goes on",
       "<request><attach>missing.xml</attach></request><request id=\"2\"><attach>part.xml</attach></request>",
       "\n<error>Unable to attach file</error>\n<XML ID=\"2\"><PART>attached</PART></XML>"},
      {"refused attach names",
       "<request><attach>../hub.json</attach></request><request><attach>.hidden</attach></request>",
       "\n<error>Unable to attach file</error>\n\n<error>Unable to attach file</error>\n"},
  };
  // The hidden file is created only now, after the cases were built, so its refusal in the last
  // case is due to its name and not to its absence.
  writeWebFile(".hidden", "secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, exported(c.requests));
  }
  // A redirect among the sub-requests appends its answer's body content.
  MiniHttpServer peer(envelope("<Peer>p</Peer>"));
  // A redirect used as a sub-request appends only its answer's body content, inside the id
  // wrapper.
  EXPECT_EQ("<XML ID=\"r\"><Peer>p</Peer></XML>",
            exported("<request id=\"r\"><QY_Redirect endpoint=\"" + peer.url() + "\">" +
                     envelope("<QY_Get/>").substr(21) + "</QY_Redirect></request>"));
  EXPECT_EQ(1, peer.connections());
  // An element without any child is an internal error and stops the loop.
  Posted p = post("<QY_Export>" + logon("wuser", "wpw") +
                  "<filename>doc.xml</filename><request/></QY_Export>");
  EXPECT_EQ("Internal error processing sub-request", p.fault);
  EXPECT_FALSE(p.clientFault);
}

// The executed file carries its own QY_Get with a quser logon, so the execute request itself needs
// no credentials. A file that executes itself is refused with the same fault as a missing file,
// and the file name is the detail.
TEST_F(MetaRequestTest, ExecuteRunsTheSoapTextOfItsFile) {
  writeWebFile("get.soap",
               envelope("<QY_Get><table>DEMO.DISK</table>" + logon("quser", "qpw") + "</QY_Get>"));
  writeWebFile("loop.soap", envelope("<QY_Execute><filename>loop.soap</filename></QY_Execute>"));
  Posted p = post("<QY_Execute><filename>get.soap</filename></QY_Execute>");
  EXPECT_EQ(0, p.status) << p.fault;
  EXPECT_NE(std::string::npos, p.body.find("<TABLE name=\"DEMO.DISK\">")) << p.body;
  EXPECT_NE(std::string::npos, p.body.find("d2")) << p.body;

  struct Case {
    std::string body;
    const char* fault;
    const char* detail;
  } cases[] = {
      {"<QY_Execute/>", "Execute filename tag missing.", ""},
      {"<QY_Execute><filename>absent.soap</filename></QY_Execute>",
       "Unable to open or read execute file.", "absent.soap"},
      {"<QY_Execute><filename>../hub.json</filename></QY_Execute>",
       "Unable to open or read execute file.", "../hub.json"},
      {"<QY_Execute><filename>loop.soap</filename></QY_Execute>",
       "Unable to open or read execute file.", "loop.soap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Posted e = post(c.body);
    // Every refusal, a missing tag included, uses status 5.
    EXPECT_EQ(5, e.status);
    EXPECT_EQ(c.fault, e.fault);
    EXPECT_EQ(c.detail, e.detail);
  }
}

// The style-sheet transformation fails, as the transformer stub does for any input. The failure
// note is added to the response, while the exported file keeps the untransformed output.
TEST_F(MetaRequestTest, StylesheetAppendsTheFailedTransformation) {
  Posted p = post("<QY_Export>" + logon("wuser", "wpw") +
                  "<stylesheet>t.xsl</stylesheet><filename>t.xml</filename>" + getRequest() +
                  "</QY_Export>");
  EXPECT_EQ(0, p.status) << p.fault;
  EXPECT_NE(std::string::npos, p.body.find("<transform>FAILED</transform>")) << p.body;
  // The exported output is the untransformed one, taken before the note.
  const std::string file = readAll(web / "t.xml");
  EXPECT_NE(std::string::npos, file.find("<TABLE name=\"DEMO.DISK\">"));
  EXPECT_EQ(std::string::npos, file.find("<transform>"));
}

// The prefix and suffix files frame the exported output exactly. A refused prefix name and a
// missing suffix file are both dropped without any error text in the file.
TEST_F(MetaRequestTest, PrefixAndSuffixFramesTheOutput) {
  writeWebFile("head.txt", "<DOC>");
  writeWebFile("tail.txt", "</DOC>");
  Posted p = post("<QY_Export>" + logon("wuser", "wpw") +
                  "<prefix>head.txt</prefix><suffix>tail.txt</suffix><filename>f.xml</filename>"
                  "<request><insert><I>i</I></insert></request></QY_Export>");
  EXPECT_EQ(0, p.status) << p.fault;
  EXPECT_EQ("<DOC><insert><I>i</I></insert></DOC>", readAll(web / "f.xml"));
  p = post("<QY_Export>" + logon("wuser", "wpw") +
           "<prefix>../hub.json</prefix><suffix>none.txt</suffix><filename>g.xml</filename>"
           "<request><insert><I>i</I></insert></request></QY_Export>");
  EXPECT_EQ("<insert><I>i</I></insert>", readAll(web / "g.xml"));
}

}  // namespace
