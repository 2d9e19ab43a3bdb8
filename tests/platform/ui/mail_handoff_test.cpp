// The mail hand-off: what a message becomes as a "mailto:" address, and the composer's report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/StoreLinks.h"
#include "platform/ui/StoreRatingPrompt.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"

// The opening tag makes the line break and the closing one adds nothing, so
// "<p>para</p><p>next</p>" has two breaks, not four. Tag names match in either case, a tag cut off
// by the end of the text is dropped, and an entity that is not known stays as written.
TEST(MailHandoff, HTMLBodiesBecomePlainTextWithLineBreaks) {
  struct Case {
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"a <p> b", "a \n b"},
      {"one<P>two<br>three<br/>four<BR />five", "one\ntwo\nthree\nfour\nfive"},
      {"<p>para</p><p>next</p>", "\npara\nnext"},
      {"<b>bold</b> &amp; &lt;tag&gt; &quot;q&quot; &#39;s", "bold & <tag> \"q\" 's"},
      {"<pre>kept text</pre>", "kept text"},  // <pre> is not a paragraph
      {"unfinished <p", "unfinished "},
      {"&unknown; stays", "&unknown; stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainTextFromHTML(c.html), c.text) << c.html;
}

// Recipients keep their "@" and are joined by bare commas, while in the subject and body such
// characters are percent-encoded, so "&" or "?" from the text cannot act as a separator.
TEST(MailHandoff, AddressesEncodeEveryPartSoNoTextCanAddAHeader) {
  MailMessage message;
  message.toRecipients = {"feedback@faceswap.example", "a b@x.org"};
  message.subject = "General Feedback & more?";
  // The spaces around the first tag survive as %20 on both sides of the break, and the final
  // <p><br> gives two breaks in a row.
  message.body = "Product: Face Swap <p> Version:1.0<p><br>";
  message.bodyIsHTML = true;
  EXPECT_EQ(mailtoURI(message),
            "mailto:feedback@faceswap.example,a%20b@x.org"
            "?subject=General%20Feedback%20%26%20more%3F"
            "&body=Product%3A%20Face%20Swap%20%0D%0A%20Version%3A1.0%0D%0A%0D%0A");

  // A subject trying to add a header or a second body stays one value.
  MailMessage hostile;
  // The CR LF pair here becomes one %0D%0A, and so does the lone line feed in the body below: a
  // pair is not doubled and a single one is completed.
  hostile.subject = "x&bcc=all@example.org\r\nCc: y";
  hostile.body = "plain\nbody";  // not HTML: line breaks kept, as CR LF
  EXPECT_EQ(mailtoURI(hostile),
            "mailto:?subject=x%26bcc%3Dall%40example.org%0D%0ACc%3A%20y&body=plain%0D%0Abody");

  // Empty fields are left out, and with no fields at all the question mark goes too.
  MailMessage empty;
  EXPECT_EQ(mailtoURI(empty), "mailto:");
}

// Presents the composer for real and checks both sides: what was handed to the desktop and which
// result the delegate received.
TEST(MailHandoff, ComposerHandsOverOnceAndReportsWhatItKnows) {
  struct Recorder : MFMailComposeViewControllerDelegate {
    std::vector<MFMailComposeResult> results;
    void mailComposeController(MFMailComposeViewController&, MFMailComposeResult result,
                               const std::string&) override {
      results.push_back(result);
    }
  };
  // With no handler the recorder must not be called at all, so the third row expects zero
  // hand-offs and a failure although its launch flag is true. In the second row the request is
  // made and refused, which also counts as failed.
  struct Case {
    bool handlerPresent;
    bool launches;
    std::size_t handoffs;
    MFMailComposeResult result;
  };
  // A draft in the user's mail application is "saved": whether it is sent is not ours to know.
  const Case cases[] = {{true, true, 1, MFMailComposeResultSaved},
                        {true, false, 1, MFMailComposeResultFailed},
                        {false, true, 0, MFMailComposeResultFailed}};
  for (const auto& c : cases) {
    TestRunLoop loop;
    std::vector<DesktopHandoffRequest> handoffs;
    // The callback's return value stands for whether the mail application started. It refers to
    // this round's variables.
    setDesktopHandoffRecorder(
        [&](const DesktopHandoffRequest& r) {
          handoffs.push_back(r);
          return c.launches;
        },
        c.handlerPresent);
    EXPECT_EQ(MFMailComposeViewController::canSendMail(), c.handlerPresent);
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    auto root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto recorder = std::make_shared<Recorder>();
    auto composer = std::make_shared<MFMailComposeViewController>();
    composer->setMailComposeDelegate(recorder);
    composer->setToRecipients({"to@example.org"});
    composer->setSubject("Hi");
    ASSERT_TRUE(root->presentViewController(composer, true));
    // Lets the animated presentation finish and then drains whatever is still queued; the composer
    // acts once it has appeared.
    loop.advance(1);
    loop.runUntilIdle();
    composer->viewDidAppear(false);  // a second appearance hands nothing over again
    ASSERT_EQ(recorder->results.size(), 1u);
    EXPECT_EQ(recorder->results[0], c.result);
    ASSERT_EQ(handoffs.size(), c.handoffs);
    // Without a handler the list is empty and there is no first element to read.
    if (c.handoffs) EXPECT_EQ(handoffs[0].uri, "mailto:to@example.org?subject=Hi");
    // The recorder refers to locals that end with this round, so it is removed here.
    setDesktopHandoffRecorder(nullptr);
  }
}

// A refused host or id gives an empty string instead of an address. The id must be digits only and
// of limited length, and a host containing "/", "?" or "@" is turned down, as those would change
// the meaning of the address.
TEST(StoreLinks, OnlyDigitIdsAndPlainHostsMakeAnAddress) {
  struct Case {
    std::string host, id, url;
  };
  const Case cases[] = {
      {"apps.example.org", "123456", "https://apps.example.org/app/id123456"},
      {"apps.example.org", "1;x", ""},
      {"apps.example.org", "", ""},
      {"apps.example.org", "12 3", ""},
      {"apps.example.org", "-1", ""},
      {"apps.example.org", "12345678901234567890", ""},  // 20 digits: longer than any id
      {"evil.org/x?", "1", ""},
      {"user@host", "1", ""},
      {"", "1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(storePageURL(c.host, c.id), c.url) << c.host << " " << c.id;
}

// Works on shared objects that outlive the test, so their state is reset at the start and again at
// the end. With opening switched off, the application still records the last address, which is
// what the checks read.
TEST(StoreRatingPrompt, RatingOpensTheReviewPageOnlyWhenConfigured) {
  UIApplication& app = UIApplication::sharedApplication();
  app.setOpensURLs(false);
  StoreRatingPrompt& prompt = StoreRatingPrompt::shared();
  prompt.reset();
  // Overwrites the address recorded earlier, so that the check below can tell "nothing opened"
  // from an old value.
  app.openURL("");
  EXPECT_FALSE(prompt.rateApp());
  EXPECT_EQ(app.lastOpenedURL(), "") << "an unconfigured prompt opens nothing";

  prompt.setStoreHost("apps.example.org");
  prompt.setAppId("42");
  prompt.rateApp();
  EXPECT_EQ(app.lastOpenedURL(), "https://apps.example.org/app/id42?action=write-review");

  // The id would smuggle a second parameter into the address. The recorded address is cleared
  // again because the good one from above would otherwise still be there.
  prompt.setAppId("42&x=1");
  app.openURL("");
  EXPECT_FALSE(prompt.rateApp());
  EXPECT_EQ(app.lastOpenedURL(), "");

  // Launches and returns to the foreground are counted apart: one launch and two returns give 1
  // and 2, not 3.
  prompt.appLaunched(true);
  prompt.appEnteredForeground(true);
  prompt.appEnteredForeground(true);
  EXPECT_EQ(prompt.launches(), 1);
  EXPECT_EQ(prompt.foregrounds(), 2);
  prompt.reset();
  app.setOpensURLs(true);
}
