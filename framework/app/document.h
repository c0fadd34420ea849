// The main-frame document a web view shows: the address it committed with, never an address the
// view has only been asked to load. Every judgement of a page's caller goes by this.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/url/url.h"

typedef struct _WebKitWebView WebKitWebView;

namespace fw {

// One committed document's address, parsed once; shared and never changed after it is made.
struct DocumentAddress {
  std::string text;  // as the engine gave it
  Url url;
};
using Document = std::shared_ptr<const DocumentAddress>;

// The document that the main frame of `view` shows, for a view that the framework built; none
// for another view or before the first commit. Event-loop thread only.
Document main_document(WebKitWebView* view);

}  // namespace fw
