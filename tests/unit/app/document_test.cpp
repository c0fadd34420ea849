// Which document a web view's events leave it showing: the committed one, never an address that
// is only being loaded, and none whenever that cannot be told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/app/internal/document_tracker.h"

namespace {

// Replays short lists of engine events through fw::DocumentTracker and checks which document it
// reports at the end. Each Event is turned by apply into one tracker call, and each table row
// pairs a list with the expected address, or nullptr for no document. PANEL and FOREIGN are on
// different hosts, so a row can tell the old document from the one being loaded.
constexpr const char* PANEL = "https://app.velmo.test/app/kdx?standalone=1";
constexpr const char* FOREIGN = "https://other.test/app/foreign";

// One engine event, with the engine's current address at that moment.
struct Event {
  enum Kind { Requested, Started, Committed, Failed, Changed, Gone } kind;
  // Read by apply for Requested, Committed and Changed only; the other kinds leave it null.
  const char* address = nullptr;
};

// The order of calls matters to the tracker, so events are applied strictly one by one and nothing
// is checked in between.
void apply(fw::DocumentTracker& tracker, const Event& e) {
  switch (e.kind) {
    case Event::Requested: return tracker.load_requested(e.address);
    case Event::Started: return tracker.load_started();
    case Event::Committed: return tracker.load_committed(e.address);
    case Event::Failed: return tracker.load_failed();
    case Event::Changed: return tracker.address_changed(e.address);
    case Event::Gone: return tracker.document_gone();
  }
}

TEST(DocumentTracker, FollowsWhatCommittedNeverWhatIsOnlyAskedFor) {
  using E = Event;
  struct Case {
    const char* name;
    std::vector<Event> events;
    // A non-null address here must parse, because the loop dereferences the result of parse_url on
    // it.
    const char* document;  // nullptr: no document
  };
  // A Changed event counts only inside the committed document: from PANEL, a new path on the same
  // origin is followed, while port 8443 makes another origin and PANEL stays. A Committed that
  // comes after Requested with no Started between them gives no document if it carries the
  // requested address; a following Started and Committed settle it again.
  const Case cases[] = {
      {"nothing committed yet", {{E::Requested, PANEL}, {E::Changed, PANEL}}, nullptr},
      {"first commit", {{E::Requested, PANEL}, {E::Started}, {E::Committed, PANEL}}, PANEL},
      {"the shell asks for the panel while a foreign page shows",
       {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Changed, PANEL}}, FOREIGN},
      {"... and its load starts and is redirected",
       {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Changed, PANEL}, {E::Started},
        {E::Changed, "https://app.velmo.test/app/kdx?r=1"}},
       FOREIGN},
      {"... until it commits",
       {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Started}, {E::Committed, PANEL}}, PANEL},
      {"... or fails, and the old document stays",
       {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Started}, {E::Failed}, {E::Changed, FOREIGN}}, FOREIGN},
      {"a page's own navigation shows the new address before it commits",
       {{E::Committed, PANEL}, {E::Changed, FOREIGN}, {E::Started}}, PANEL},
      {"a provisional load on the same host is not the document either",
       {{E::Committed, FOREIGN}, {E::Started}, {E::Changed, "https://other.test/next"}}, FOREIGN},
      {"a move inside the document (history entry, fragment)",
       {{E::Committed, PANEL}, {E::Changed, "https://app.velmo.test/app/kdx/moved#f"}},
       "https://app.velmo.test/app/kdx/moved#f"},
      {"an address of another origin without a commit",
       {{E::Committed, PANEL}, {E::Changed, "https://app.velmo.test:8443/app/kdx"}}, PANEL},
      {"a document commits while the engine still names our request: which one is unknown",
       {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Committed, PANEL}}, nullptr},
      {"... and our load then commits", {{E::Committed, FOREIGN}, {E::Requested, PANEL}, {E::Committed, PANEL},
                                          {E::Started}, {E::Committed, PANEL}},
       PANEL},
      {"a commit under another name shows that the engine dropped our request",
       {{E::Committed, PANEL}, {E::Requested, PANEL}, {E::Committed, FOREIGN}, {E::Changed, "https://other.test/x"}},
       "https://other.test/x"},
      {"the web process ended", {{E::Committed, PANEL}, {E::Gone}, {E::Changed, PANEL}}, nullptr},
      {"an address that does not parse", {{E::Committed, "not an address"}}, nullptr},
  };
  for (const auto& c : cases) {
    // A new tracker for each row keeps state from leaking between them, which is why the rows
    // named "..." repeat their earlier events in full.
    fw::DocumentTracker tracker;
    for (const auto& e : c.events) apply(tracker, e);
    const fw::Document& document = tracker.document();
    if (!c.document) {
      // The streamed text is evaluated only when the comparison fails, and then document is not
      // null.
      EXPECT_EQ(document, nullptr) << c.name << ": " << document->text;
      continue;
    }
    // This has to stop the test, as the next lines dereference document.
    ASSERT_NE(document, nullptr) << c.name;
    EXPECT_EQ(document->text, c.document) << c.name;
    // The text and the parsed address are separate fields, so both are checked; the parsed one is
    // compared in serialised form.
    EXPECT_EQ(document->url.serialize(), fw::parse_url(c.document)->serialize()) << c.name;
  }
}

}  // namespace
