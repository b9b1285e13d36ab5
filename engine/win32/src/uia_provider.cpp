/*
 * Presents a scene's semantics tree to UI Automation clients such as screen readers. Each
 * semantics change is copied into state shared by the observer and its elements, and is indexed by
 * node id and by parent. Elements are made when first asked for, cached by id, and look their node
 * up again at each call, so they hold no node data themselves. Requests from clients go back to
 * the scene as semantics actions, while changes and announcements go out as events. When the
 * observer is destroyed it clears the scene pointer, which is how surviving elements know they are
 * dead.
 */
#include "uia_provider.h"

#include <atomic>
#include <cmath>
#include <string>

#include "uia_interfaces.h"

namespace engine::win32 {

namespace uia {

// The module is never freed, so the function pointers stay valid for the life of the process.
// Without the library every entry stays null, which is why callers test an entry before using it.
const UiaLibrary& UiaLibrary::Get() {
  static const UiaLibrary library = [] {
    UiaLibrary l;
    HMODULE module = LoadLibraryW(L"uiautomationcore.dll");
    if (!module) return l;
    auto find = [module](auto& slot, const char* name) {
      // The slot is passed by reference, so its own pointer type supplies the cast once the
      // reference is stripped. A missing export leaves null in the slot.
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
          reinterpret_cast<void*>(GetProcAddress(module, name)));
    };
    find(l.return_raw_element_provider, "UiaReturnRawElementProvider");
    find(l.host_provider_from_hwnd, "UiaHostProviderFromHwnd");
    find(l.raise_automation_event, "UiaRaiseAutomationEvent");
    find(l.raise_structure_changed_event, "UiaRaiseStructureChangedEvent");
    find(l.clients_are_listening, "UiaClientsAreListening");
    find(l.raise_notification_event, "UiaRaiseNotificationEvent");
    return l;
  }();
  return library;
}

}  // namespace uia

namespace {

using ui::SemanticsRole;

std::wstring Wide(const std::string& text) {
  // The conversion function treats a zero length as an error, so empty text returns early. With an
  // explicit length no terminator is counted: the two UTF-8 bytes of "é" give a string of one
  // unit.
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string Narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A length of -1 makes the count include the terminator: "ab" gives 3 and a string of size 2.
  // The second call then writes its terminator over the string's own one.
  std::string out(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

// Headings, alerts and status messages are all plain text here; GetPropertyValue tells them apart
// through the heading level and the live setting. A new role needs a case here, or it is reported
// as a group.
long ControlType(SemanticsRole role) {
  switch (role) {
    case SemanticsRole::kToolbar: return uia::kToolBar;
    case SemanticsRole::kButton: return uia::kButton;
    case SemanticsRole::kTextField: return uia::kEdit;
    case SemanticsRole::kHeading:
    case SemanticsRole::kText:
    case SemanticsRole::kAlert:
    case SemanticsRole::kStatus: return uia::kText;
    case SemanticsRole::kImage: return uia::kImage;
    case SemanticsRole::kProgressBar: return uia::kProgressBar;
    case SemanticsRole::kDialog:
    case SemanticsRole::kSheet:
    case SemanticsRole::kEmbedded: return uia::kPane;
    case SemanticsRole::kGroup: return uia::kGroup;
  }
  return uia::kGroup;
}

void SetBool(VARIANT* v, bool value) {
  v->vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so a C++ bool must not be stored directly.
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
void SetInt(VARIANT* v, long value) {
  v->vt = VT_I4;
  v->lVal = value;
}
void SetText(VARIANT* v, const std::string& text) {
  v->vt = VT_BSTR;
  // The string belongs to the VARIANT: whoever receives it frees it with VariantClear.
  v->bstrVal = SysAllocString(Wide(text).c_str());
}

}  // namespace

// One node of the tree as UI Automation sees it; id 0 is the root, the view.
// It reads the node from the shared tree at each call, so it always answers
// for the current frame; a node that is gone answers uia::kElementNotAvailable.
class UiaElement final : public IRawElementProviderSimple,
                         public IRawElementProviderFragment,
                         public IRawElementProviderFragmentRoot,
                         public uia::IInvokeProvider,
                         public uia::IValueProvider {
 public:
  // Sharing ownership of the state lets an element outlive the UiaSemantics that made it and still
  // answer calls.
  UiaElement(std::shared_ptr<UiaSemantics::Shared> shared, uint64_t id) : shared_(std::move(shared)), id_(id) {}

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // The button and text field interfaces depend on the node's current role, so they are refused
    // once the node is gone. IUnknown must give the same pointer each time, because COM compares
    // it for identity; with several bases, it is always taken from the simple provider.
    const ui::SemanticsNode* node = Node();
    if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple) *out = static_cast<IRawElementProviderSimple*>(this);
    else if (iid == IID_IRawElementProviderFragment) *out = static_cast<IRawElementProviderFragment*>(this);
    else if (iid == IID_IRawElementProviderFragmentRoot && id_ == 0) *out = static_cast<IRawElementProviderFragmentRoot*>(this);
    else if (iid == uia::kIidInvokeProvider && node && node->role == SemanticsRole::kButton) *out = static_cast<uia::IInvokeProvider*>(this);
    else if (iid == uia::kIidValueProvider && node && node->role == SemanticsRole::kTextField) *out = static_cast<uia::IValueProvider*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may no longer exist when it is returned.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IRawElementProviderSimple.
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(enum ProviderOptions* out) override {
    *out = static_cast<ProviderOptions>(ProviderOptions_ServerSideProvider | ProviderOptions_UseComThreading);
    // With COM threading, calls arrive in the apartment where the element is used as a COM object.
    // The shared tree and its maps have no lock, so they must be read on the thread that updates
    // them.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    *out = nullptr;
    const ui::SemanticsNode* node = Node();
    // The root has no entry in the node map, so only the other elements need a node to count as
    // present. A pattern that the role lacks is not an error: the answer is null with S_OK.
    if (!Alive() || (id_ != 0 && !node)) return uia::kElementNotAvailable;
    if (pattern == UIA_InvokePatternId && node && node->role == SemanticsRole::kButton) {
      *out = static_cast<uia::IInvokeProvider*>(this);
    } else if (pattern == UIA_ValuePatternId && node && node->role == SemanticsRole::kTextField) {
      *out = static_cast<uia::IValueProvider*>(this);
    }
    // All the interfaces share one reference count, so one AddRef covers whichever pointer was
    // handed out.
    if (*out) AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override {
    VariantInit(out);
    // A VARIANT left empty together with S_OK means that the property is not supplied here, and UI
    // Automation falls back to its default or to the host provider. The cases below that set
    // nothing rely on this.
    if (!Alive()) return uia::kElementNotAvailable;
    if (id_ == 0) {
      // The view: the window's own properties come from its host provider.
      if (property == UIA_ControlTypePropertyId) SetInt(out, uia::kPane);
      else if (property == UIA_IsKeyboardFocusablePropertyId) SetBool(out, true);
      return S_OK;
    }
    const ui::SemanticsNode* node = Node();
    if (!node) return uia::kElementNotAvailable;
    switch (property) {
      case UIA_ControlTypePropertyId: SetInt(out, ControlType(node->role)); break;
      case UIA_NamePropertyId: SetText(out, node->name); break;
      case UIA_HelpTextPropertyId:
        if (!node->description.empty()) SetText(out, node->description);
        break;
      case UIA_AutomationIdPropertyId: SetText(out, std::to_string(node->id)); break;
      case UIA_IsEnabledPropertyId: SetBool(out, !node->disabled); break;
      case UIA_IsKeyboardFocusablePropertyId: SetBool(out, node->focusable); break;
      case UIA_HasKeyboardFocusPropertyId: SetBool(out, node->focused); break;
      case UIA_IsControlElementPropertyId:
      case UIA_IsContentElementPropertyId: SetBool(out, true); break;
      case UIA_IsDialogPropertyId: SetBool(out, node->modal); break;
      case UIA_HeadingLevelPropertyId:
        // HeadingLevel1 is 80051; none is 80050.
        if (node->heading_level > 0) SetInt(out, 80050 + node->heading_level);
        break;
      case UIA_LiveSettingPropertyId:
        // Roles other than alert and status leave the setting empty, which clients read as no live
        // region.
        if (node->role == SemanticsRole::kAlert) SetInt(out, uia::kLiveAssertive);
        else if (node->role == SemanticsRole::kStatus) SetInt(out, uia::kLivePolite);
        break;
      case UIA_IsValuePatternAvailablePropertyId: SetBool(out, node->role == SemanticsRole::kTextField); break;
      case UIA_IsInvokePatternAvailablePropertyId: SetBool(out, node->role == SemanticsRole::kButton); break;
      case UIA_ValueValuePropertyId:
        if (node->role == SemanticsRole::kTextField) SetText(out, node->value);
        break;
      default: break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
    *out = nullptr;
    if (!Alive()) return uia::kElementNotAvailable;
    const auto& library = uia::UiaLibrary::Get();
    if (!library.host_provider_from_hwnd) return S_OK;
    // The view for the root; a native child's own window for its node, so that
    // its own providers (the web page's tree) join below it.
    HWND host = nullptr;
    // A node without a native window leaves the host null, and the answer is then null with S_OK.
    if (id_ == 0) host = shared_->view;
    else if (const ui::SemanticsNode* node = Node(); node && node->native) host = static_cast<HWND>(node->native);
    if (host) library.host_provider_from_hwnd(host, out);
    return S_OK;
  }

  // IRawElementProviderFragment.
  HRESULT STDMETHODCALLTYPE Navigate(enum NavigateDirection direction, IRawElementProviderFragment** out) override {
    *out = nullptr;
    if (!Alive()) return uia::kElementNotAvailable;
    const std::vector<ui::SemanticsNode>* siblings = nullptr;
    uint64_t target = 0;
    bool found = false;
    auto children_of = [this](uint64_t id) -> const std::vector<ui::SemanticsNode>* {
      // The top-level nodes have parent id 0, so one lookup serves both the view and ordinary
      // nodes. It gives null for a node that has left the tree.
      if (id == 0) return &shared_->tree.roots;
      auto it = shared_->nodes.find(id);
      return it == shared_->nodes.end() ? nullptr : &it->second->children;
    };
    switch (direction) {
      case NavigateDirection_Parent: {
        if (id_ == 0) return S_OK;  // the view's parent is its window's business
        auto it = shared_->parents.find(id_);
        // Every node in the current tree has a parent entry, 0 for the top-level ones, so a
        // missing entry means that this node is gone.
        if (it == shared_->parents.end()) return uia::kElementNotAvailable;
        target = it->second;
        found = true;
        break;
      }
      case NavigateDirection_FirstChild:
      case NavigateDirection_LastChild: {
        const auto* children = children_of(id_);
        // Having no child or sibling in that direction is a normal end of the walk, reported as
        // null with S_OK.
        if (!children || children->empty()) return S_OK;
        target = direction == NavigateDirection_FirstChild ? children->front().id : children->back().id;
        found = true;
        break;
      }
      case NavigateDirection_NextSibling:
      case NavigateDirection_PreviousSibling: {
        if (id_ == 0) return S_OK;
        auto parent = shared_->parents.find(id_);
        if (parent == shared_->parents.end()) return uia::kElementNotAvailable;
        siblings = children_of(parent->second);
        if (!siblings) return S_OK;
        for (size_t i = 0; i < siblings->size(); ++i) {
          if ((*siblings)[i].id != id_) continue;
          // For the first sibling i - 1 wraps round to the largest size_t, so the single bound
          // check below rejects both ends. With three siblings, index 0 going back and index 2
          // going forward both find nothing.
          size_t j = direction == NavigateDirection_NextSibling ? i + 1 : i - 1;
          if (j < siblings->size()) {
            target = (*siblings)[j].id;
            found = true;
          }
          break;
        }
        break;
      }
    }
    if (!found) return S_OK;
    UiaElement* element = shared_->Element(target);
    if (!element) return S_OK;
    *out = static_cast<IRawElementProviderFragment*>(element);
    // Element lends the cache's pointer; the client needs a reference of its own, which it
    // releases later.
    element->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    *out = nullptr;
    if (id_ == 0) return S_OK;  // the view's comes from its window
    if (!Alive() || !Node()) return uia::kElementNotAvailable;
    // The append marker makes UI Automation put the window's own identifier in front, so the node
    // id only has to be unique within this view.
    int parts[] = {uia::kAppendRuntimeId, static_cast<int>(id_)};
    *out = SafeArrayCreateVector(VT_I4, 0, 2);
    if (!*out) return E_OUTOFMEMORY;
    for (LONG i = 0; i < 2; ++i) SafeArrayPutElement(*out, &i, &parts[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(struct UiaRect* out) override {
    *out = UiaRect{};
    if (!Alive()) return uia::kElementNotAvailable;
    if (id_ == 0) return S_OK;  // the view's comes from its window
    const ui::SemanticsNode* node = Node();
    if (!node) return uia::kElementNotAvailable;
    // Node bounds are in logical units relative to the view, while clients expect physical screen
    // pixels. At scale 1.5, with the client area starting at x = 100, a node at x = 20 is reported
    // at 100 + 30 = 130.
    POINT origin{0, 0};
    ClientToScreen(shared_->view, &origin);
    const float s = shared_->scale();
    *out = UiaRect{origin.x + node->bounds.x * s, origin.y + node->bounds.y * s, node->bounds.width * s,
                   node->bounds.height * s};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFocus() override {
    if (!Alive()) return uia::kElementNotAvailable;
    if (id_ == 0) return S_OK;
    shared_->scene->PerformSemanticsAction(id_, ui::SemanticsAction::kFocus);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
    *out = nullptr;
    if (!Alive()) return uia::kElementNotAvailable;
    // Not null here: the scene is alive, and Element refuses id 0 only without a scene.
    UiaElement* root = shared_->Element(0);
    *out = static_cast<IRawElementProviderFragmentRoot*>(root);
    root->AddRef();
    return S_OK;
  }

  // IRawElementProviderFragmentRoot (the root only).
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
    *out = nullptr;
    if (!Alive()) return uia::kElementNotAvailable;
    POINT point{static_cast<LONG>(x), static_cast<LONG>(y)};
    // The reverse of get_BoundingRectangle: screen pixels become client pixels, then logical
    // units. At scale 1.5, client x = 30 becomes 20.
    ScreenToClient(shared_->view, &point);
    const float s = shared_->scale();
    ui::Point logical{point.x / s, point.y / s};
    // The deepest node under the point, the view itself when none.
    uint64_t hit = 0;
    const std::vector<ui::SemanticsNode>* level = &shared_->tree.roots;
    for (bool deeper = true; deeper;) {
      deeper = false;
      // Siblings are searched from last to first, so where two overlap the later one wins. The
      // search then goes on only among that node's children: a child that reaches outside its
      // parent is not found there, and an earlier sibling is not tried again.
      for (auto it = level->rbegin(); it != level->rend(); ++it) {
        if (!it->bounds.Contains(logical)) continue;
        hit = it->id;
        level = &it->children;
        deeper = true;
        break;
      }
    }
    // The id is either 0 or was just read from the current tree, so with a live scene the lookup
    // succeeds.
    UiaElement* element = shared_->Element(hit);
    *out = static_cast<IRawElementProviderFragment*>(element);
    element->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    *out = nullptr;
    if (!Alive()) return uia::kElementNotAvailable;
    // Id 0 stands for no focused node; the client then gets null with S_OK.
    if (shared_->tree.focused_id == 0) return S_OK;
    if (UiaElement* element = shared_->Element(shared_->tree.focused_id)) {
      *out = static_cast<IRawElementProviderFragment*>(element);
      element->AddRef();
    }
    return S_OK;
  }

  // IInvokeProvider.
  HRESULT STDMETHODCALLTYPE Invoke() override {
    if (!Alive() || !Node()) return uia::kElementNotAvailable;
    // The scene decides whether the action can be done, and its refusal is reported as a disabled
    // element.
    return shared_->scene->PerformSemanticsAction(id_, ui::SemanticsAction::kActivate) ? S_OK : uia::kElementNotEnabled;
  }

  // IValueProvider.
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
    if (!Alive() || !Node()) return uia::kElementNotAvailable;
    // A null value from the client becomes an empty string in Narrow, so it asks the scene to
    // clear the field.
    return shared_->scene->PerformSemanticsAction(id_, ui::SemanticsAction::kSetValue, Narrow(value))
               ? S_OK
               : uia::kElementNotEnabled;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    const ui::SemanticsNode* node = Node();
    if (!Alive() || !node) return uia::kElementNotAvailable;
    *out = SysAllocString(Wide(node->value).c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    const ui::SemanticsNode* node = Node();
    if (!Alive() || !node) return uia::kElementNotAvailable;
    *out = node->disabled;
    return S_OK;
  }

  // A UiaElement has several COM bases, so the event and provider functions need this explicit
  // conversion to one of them.
  IRawElementProviderSimple* simple() { return static_cast<IRawElementProviderSimple*>(this); }

 private:
  // Private, so that an element can end only through Release and cannot be deleted while a client
  // holds it.
  ~UiaElement() = default;
  bool Alive() const { return shared_->scene != nullptr; }
  const ui::SemanticsNode* Node() const {
    auto it = shared_->nodes.find(id_);
    return it == shared_->nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<UiaSemantics::Shared> shared_;
  uint64_t id_;
  // The first reference belongs to the cache that creates the element; clients add theirs on top.
  std::atomic<ULONG> references_{1};
};

// Finds or makes the single element for an id. The returned pointer is borrowed from the cache:
// code that hands it to a client must call AddRef. Null means that the scene is gone or the id is
// not in the current tree; id 0 needs only a scene.
UiaElement* UiaSemantics::Shared::Element(uint64_t id) {
  if (!scene) return nullptr;
  if (id != 0 && !nodes.count(id)) return nullptr;
  auto& slot = cache[id];
  if (!slot) slot = new UiaElement(shared_from_this(), id);
  return slot;
}

UiaSemantics::UiaSemantics(ui::Scene& scene, HWND view, std::function<float()> scale)
    : shared_(std::make_shared<Shared>()) {
  shared_->scene = &scene;
  shared_->view = view;
  shared_->scale = std::move(scale);
  // Registered last, when the shared state already has its scene, view and scale for a first
  // callback.
  scene.SetSemanticsObserver(this);
}

UiaSemantics::~UiaSemantics() {
  if (shared_->scene) shared_->scene->SetSemanticsObserver(nullptr);
  // Elements that clients still hold answer "not available" from now on.
  shared_->scene = nullptr;
  // Elements that clients still hold keep only this emptied state.
  shared_->tree = {};
  shared_->nodes.clear();
  shared_->parents.clear();
  // The shared state holds the elements and each element holds the shared state, so the two would
  // keep each other alive for ever. Releasing the cache's references breaks the cycle. The cache
  // is moved out first, so that no release touches the map being walked.
  auto cache = std::move(shared_->cache);
  shared_->cache.clear();
  for (auto& [id, element] : cache) element->Release();
}

void UiaSemantics::Disconnect() {
  const auto& library = uia::UiaLibrary::Get();
  if (library.return_raw_element_provider && shared_->view) {
    // A null provider with zero parameters tells UI Automation to drop the providers it keeps for
    // this window. It needs the window handle, so the call belongs before the window is gone.
    library.return_raw_element_provider(shared_->view, 0, 0, nullptr);
  }
}

LRESULT UiaSemantics::ReturnRoot(WPARAM wparam, LPARAM lparam) {
  const auto& library = uia::UiaLibrary::Get();
  // A result of 0 tells the caller that no provider was returned, either because the library lacks
  // the function or because the scene is gone.
  UiaElement* root = shared_->Element(0);
  if (!library.return_raw_element_provider || !root) return 0;
  return library.return_raw_element_provider(shared_->view, wparam, lparam, root->simple());
}

IRawElementProviderSimple* UiaSemantics::RootProvider() {
  UiaElement* root = shared_->Element(0);
  return root ? root->simple() : nullptr;
}

void UiaSemantics::OnSemanticsChanged(const ui::SemanticsTree& tree) {
  // The node map points into this copy, not into the argument, so both maps must be rebuilt each
  // time the copy is replaced. Old entries would point at freed nodes.
  shared_->tree = tree;
  shared_->nodes.clear();
  shared_->parents.clear();
  // An explicit stack visits the tree without recursion. The order of the visit does not matter,
  // as it only fills maps; sibling order is read from the tree itself.
  std::vector<std::pair<const ui::SemanticsNode*, uint64_t>> stack;
  for (const auto& root : shared_->tree.roots) stack.push_back({&root, 0});
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    shared_->nodes[node->id] = node;
    shared_->parents[node->id] = parent;
    for (const auto& child : node->children) stack.push_back({&child, node->id});
  }
  // Elements of nodes that went answer "not available" to whoever holds them.
  for (auto it = shared_->cache.begin(); it != shared_->cache.end();) {
    // The root is not in the node map, so it is spared by its id. For the others only the cache's
    // reference is dropped: an element that a client still holds lives on until that client
    // releases it.
    if (it->first != 0 && !shared_->nodes.count(it->first)) {
      it->second->Release();
      it = shared_->cache.erase(it);
    } else {
      ++it;
    }
  }
  const auto& library = uia::UiaLibrary::Get();
  // The maps and the cache are already up to date here, so a client that connects later still sees
  // the current tree; only the events are skipped.
  if (!library.clients_are_listening || !library.clients_are_listening()) return;
  if (library.raise_structure_changed_event) {
    int runtime_id[] = {uia::kAppendRuntimeId, 0};
    library.raise_structure_changed_event(shared_->Element(0)->simple(), uia::kChildrenInvalidated, runtime_id, 0);
  }
  // A focus event goes out only when focus moves to another node. Going from node 5 to none raises
  // nothing, and 0 is then remembered, so a return to 5 is announced again.
  if (tree.focused_id != focused_ && tree.focused_id != 0 && library.raise_automation_event) {
    if (UiaElement* element = shared_->Element(tree.focused_id))
      library.raise_automation_event(element->simple(), uia::kFocusChangedEvent);
  }
  focused_ = tree.focused_id;
}

void UiaSemantics::OnAnnouncement(uint64_t source, const std::string& text, ui::Politeness politeness) {
  const auto& library = uia::UiaLibrary::Get();
  if (!library.clients_are_listening || !library.clients_are_listening()) return;
  UiaElement* element = shared_->Element(source);
  // The source may have left the tree already, so the view itself speaks for it rather than losing
  // the message.
  if (!element) element = shared_->Element(0);
  // Windows 10 1709 and later read the text itself; before, and under Wine,
  // the live region of the alert or message changed.
  if (library.raise_notification_event) {
    BSTR display = SysAllocString(Wide(text).c_str());
    BSTR activity = SysAllocString(L"Tillbrio");
    library.raise_notification_event(element->simple(), uia::kNotificationOther,
                                     politeness == ui::Politeness::kAssertive ? uia::kProcessingImportantAll
                                                                              : uia::kProcessingAll,
                                     display, activity);
    // The strings stay the caller's property during the call, so they are freed here.
    SysFreeString(display);
    SysFreeString(activity);
  } else if (library.raise_automation_event) {
    library.raise_automation_event(element->simple(), uia::kLiveRegionChangedEvent);
  }
}

}  // namespace engine::win32
