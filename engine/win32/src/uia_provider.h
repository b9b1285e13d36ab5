// The scene's semantics through UI Automation, for Narrator and NVDA.
//
// The view window answers WM_GETOBJECT for UiaRootObjectId with a fragment
// root: the view itself, whose fragments are the semantics tree's nodes (roles
// as control types, names, help texts, states, screen bounds). Buttons have
// the Invoke pattern, the text field the Value pattern; the alert and the
// passing message are live regions, announced when they appear. A node drawn
// by a native child (the text field's EDIT, the web view's window) takes that
// window as its host, so the web view's own tree stays reachable below it.
//
// Built on the first WM_GETOBJECT, so the scene spends nothing on semantics
// until a UI Automation client asks; events are raised only while
// UiaClientsAreListening says that one listens. UI thread only (the providers
// use COM threading: calls from clients arrive on the view's thread).
#pragma once

#include <windows.h>

#include <uiautomationcore.h>

#include <functional>
#include <map>
#include <memory>

#include "engine/ui/scene.h"
#include "engine/ui/semantics.h"

namespace engine::win32 {

// WM_GETOBJECT's object identifier for UI Automation (UiaRootObjectId).
inline constexpr long kUiaRootObjectId = -25;

class UiaElement;

class UiaSemantics : public ui::SemanticsObserver {
 public:
  // |scene| must outlive this object; |view| is the view window; |scale| gives
  // the view's physical pixels per logical pixel.
  UiaSemantics(ui::Scene& scene, HWND view, std::function<float()> scale);
  ~UiaSemantics() override;
  UiaSemantics(const UiaSemantics&) = delete;
  UiaSemantics& operator=(const UiaSemantics&) = delete;

  // The answer to WM_GETOBJECT with UiaRootObjectId.
  LRESULT ReturnRoot(WPARAM wparam, LPARAM lparam);
  // Tells UI Automation that the view window's providers are gone (at its
  // WM_DESTROY), so that clients let them go.
  void Disconnect();
  // The root provider that the answer carries (no reference added): tests
  // walk it where the platform's client side cannot run in the same thread.
  IRawElementProviderSimple* RootProvider();

  void OnSemanticsChanged(const ui::SemanticsTree& tree) override;
  void OnAnnouncement(uint64_t source, const std::string& text, ui::Politeness politeness) override;

  // What elements read: the current tree and where each node sits in it.
  struct Shared : std::enable_shared_from_this<Shared> {
    ui::Scene* scene = nullptr;  // null once the semantics went
    HWND view = nullptr;
    std::function<float()> scale;
    ui::SemanticsTree tree;
    std::map<uint64_t, const ui::SemanticsNode*> nodes;
    std::map<uint64_t, uint64_t> parents;   // 0: the root
    std::map<uint64_t, UiaElement*> cache;  // one element per node, each holding a reference
    UiaElement* Element(uint64_t id);        // the element of node |id| (0: the root), no reference added
  };

 private:
  std::shared_ptr<Shared> shared_;
  uint64_t focused_ = 0;
};

}  // namespace engine::win32
