// Following a web view's main-frame document through its load events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/app/document.h"

namespace fw {

// What a web view's events say about its main-frame document. The engine's current address
// switches to a requested one at once, while the old document keeps running until the new one
// commits; so the address is taken only when a document commits, and afterwards only from a
// move inside that document (history entries, fragments), which cannot leave its origin.
class DocumentTracker {
 public:
  // Each takes the engine's current address at that moment (null: it has none).
  void load_requested(std::string_view address);  // by the framework itself
  void load_started();
  void load_committed(const char* address);
  void load_failed();
  void address_changed(const char* address);
  void document_gone();  // the web process ended

  // None before the first commit, after the web process ended, or when it cannot be told which
  // document committed.
  const Document& document() const { return document_; }

 private:
  Document document_;
  // The framework's own request, until its load starts: until then the engine's current address
  // is that request, whatever document is there.
  std::optional<std::string> requested_;
  bool provisional_ = false;
};

}  // namespace fw
