// UI Automation as a client reaches it: WM_GETOBJECT on the view window, the
// provider that the answer carries, its fragments walked (roles, names,
// states), a button pressed through Invoke, the text field written through
// Value, and the focus following the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/uia_interfaces.h"
#include "../src/uia_provider.h"
#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/win32_view.h"
#include "pump.h"

namespace engine::win32 {
namespace {

using namespace engine::ui;

// Owns one COM reference and releases it on scope exit, so an early return from a failed ASSERT
// leaks nothing. A pointer stored straight into p must come with a reference that the holder may
// give up.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  // For out-parameters. The old pointer is not released, so this is called only while p is still
  // null.
  T** put() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

class TopLevel {
 public:
  TopLevel() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ENGINE_UIA_TEST_TOP_LEVEL";
    // Each fixture registers the same class name again. A repeat registration in one process fails
    // and leaves the first class in place, which is why the result is not checked and
    // CreateWindowExW still finds the class.
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, L"ENGINE_UIA_TEST_TOP_LEVEL", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TopLevel() { DestroyWindow(window_); }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// Enough for comparing ASCII names: each UTF-16 unit from 0x80 up becomes one '?', so "é" gives
// "?". A null BSTR gives an empty string.
std::string Narrow(BSTR text) {
  std::string out;
  for (const wchar_t* c = text; c && *c; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
  return out;
}

// Reads properties through a borrowed fragment: no reference is added or released, so the caller's
// reference must outlast this object.
struct Provider {
  IRawElementProviderFragment* fragment;
  std::string Name() const { return Text(UIA_NamePropertyId); }
  std::string Text(PROPERTYID id) const {
    Com<IRawElementProviderSimple> simple;
    fragment->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(simple.put()));
    VARIANT v;
    VariantInit(&v);
    simple->GetPropertyValue(id, &v);
    // The text is copied out before VariantClear frees the BSTR. A property of another type reads
    // as an empty string.
    std::string out = v.vt == VT_BSTR ? Narrow(v.bstrVal) : "";
    VariantClear(&v);
    return out;
  }
  long Int(PROPERTYID id) const {
    Com<IRawElementProviderSimple> simple;
    fragment->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(simple.put()));
    VARIANT v;
    VariantInit(&v);
    simple->GetPropertyValue(id, &v);
    // VARIANT_TRUE is -1, so booleans are mapped to 1 and 0, which leaves -1 to mean a value of
    // neither type.
    long out = v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? (v.boolVal ? 1 : 0) : -1;
    VariantClear(&v);
    return out;
  }
};

// "type:name" of every fragment below |parent|, depth first, children in brackets.
std::string Outline(IRawElementProviderFragment* parent) {
  std::string out;
  IRawElementProviderFragment* child = nullptr;
  parent->Navigate(NavigateDirection_FirstChild, &child);
  while (child) {
    Provider p{child};
    if (!out.empty()) out += ", ";
    // A toolbar holding two buttons comes out as "50021:Bar [50000:A, 50000:B]": the separator
    // goes before every sibling but the first, and the brackets appear only when the recursion
    // returned something.
    out += std::to_string(p.Int(UIA_ControlTypePropertyId)) + ":" + p.Name();
    std::string inner = Outline(child);
    if (!inner.empty()) out += " [" + inner + "]";
    // The sibling is fetched while this child is still referenced, as the Release may free it.
    IRawElementProviderFragment* next = nullptr;
    child->Navigate(NavigateDirection_NextSibling, &next);
    child->Release();
    child = next;
  }
  return out;
}

// Depth first, a node before its children; the parent's own name is not compared. The first exact
// match is returned with a reference that the caller must release, or null when nothing matches.
IRawElementProviderFragment* FindNamed(IRawElementProviderFragment* parent, const std::string& name) {
  IRawElementProviderFragment* child = nullptr;
  parent->Navigate(NavigateDirection_FirstChild, &child);
  while (child) {
    // Returned without a Release: the reference from Navigate passes to the caller.
    if (Provider{child}.Name() == name) return child;
    if (auto* found = FindNamed(child, name)) {
      // Only the ancestor on the path is let go here; the match carries its own reference.
      child->Release();
      return found;
    }
    IRawElementProviderFragment* next = nullptr;
    child->Navigate(NavigateDirection_NextSibling, &next);
    child->Release();
    child = next;
  }
  return nullptr;
}

struct UiaTest : ::testing::Test {
  UiaTest() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    view.Attach(&scene, nullptr);
    scene.SetRoot([this] {
      // The print button gets an empty callback, and the first test expects it to be reported as
      // disabled. The other two count their presses in the fixture.
      return Column({Toolbar("Tillbrio Administration", {IconButton(icons::kArrowBack, "Retour", [this] { ++backs; })},
                             {IconButton(icons::kPrint, "Imprimer la page", {})}),
                     TextField(address, {.hint = "https://votre-serveur"}).WithSemanticLabel("Adresse de votre espace"),
                     FilledButton("Ouvrir mon espace", [this] { ++opens; })},
                    CrossAxisAlignment::kStretch);
    });
    PumpFor(20);
    view.DrawNow();
  }
  ~UiaTest() override {
    // Runs before the members are destroyed, so the view lets go of the scene while both still
    // exist.
    view.Detach();
    CoUninitialize();
  }

  // Declaration order matters: the view needs the top-level window and the scene needs the view,
  // and destruction runs the other way round.
  TopLevel top;
  Win32View view{800, 600, ResolveProjectPath(L"data\\fonts"), top.get()};
  Scene scene{view, MessageLoopTaskRunner::ForProcess()};
  std::shared_ptr<TextEditingController> address = std::make_shared<TextEditingController>();
  int backs = 0, opens = 0;
};

TEST_F(UiaTest, WmGetObjectAnswersTheTreeWithInvokeAndValue) {
  EXPECT_TRUE(scene.semantics().roots.empty()) << "nothing is built before a client asks";
  LRESULT answer = SendMessageW(view.window(), WM_GETOBJECT, 0, static_cast<LPARAM>(uia::kRootObjectId));
  ASSERT_NE(answer, 0) << "no provider for UiaRootObjectId";
  // The answer is the platform's to open (Wine's cannot be opened with
  // ObjectFromLresult, and its client side blocks when it runs on the
  // window's own thread): the test walks the provider that it carries.
  ASSERT_TRUE(view.uia());
  Com<IRawElementProviderSimple> root;
  root.p = view.uia()->RootProvider();
  ASSERT_TRUE(root);
  // RootProvider() is used as a borrowed pointer, so this reference balances the Release in the
  // holder's destructor.
  root->AddRef();
  view.DrawNow();  // the frame after the first request builds the tree

  Com<IRawElementProviderFragment> fragment;
  ASSERT_TRUE(SUCCEEDED(root->QueryInterface(IID_IRawElementProviderFragment, reinterpret_cast<void**>(fragment.put()))));
  // Toolbar 50021 with its buttons 50000 named by their tooltips, the field
  // 50004 named by its label, the button.
  EXPECT_EQ(Outline(fragment.p), "50021:Tillbrio Administration [50000:Retour, 50000:Imprimer la page], "
                                 "50004:Adresse de votre espace, 50000:Ouvrir mon espace");

  Com<IRawElementProviderFragment> print;
  print.p = FindNamed(fragment.p, "Imprimer la page");
  ASSERT_TRUE(print);
  // Int() gives -1 for a value of another type, so 0 also proves that the property was answered as
  // a boolean or an integer.
  EXPECT_EQ(Provider{print.p}.Int(UIA_IsEnabledPropertyId), 0);
  UiaRect bounds{};
  print->get_BoundingRectangle(&bounds);
  EXPECT_GT(bounds.width, 0);

  Com<IRawElementProviderFragment> back;
  back.p = FindNamed(fragment.p, "Retour");
  ASSERT_TRUE(back);
  Com<uia::IInvokeProvider> invoke;
  ASSERT_TRUE(SUCCEEDED(back->QueryInterface(uia::kIidInvokeProvider, reinterpret_cast<void**>(invoke.put()))));
  EXPECT_TRUE(SUCCEEDED(invoke->Invoke()));
  // No messages are pumped in between, so the callback must have run before Invoke returned.
  EXPECT_EQ(backs, 1);

  Com<IRawElementProviderFragment> field;
  field.p = FindNamed(fragment.p, "Adresse de votre espace");
  ASSERT_TRUE(field);
  // The label takes the name, so the hint is expected as the help text.
  EXPECT_EQ(Provider{field.p}.Text(UIA_HelpTextPropertyId), "https://votre-serveur");
  Com<uia::IValueProvider> value;
  ASSERT_TRUE(SUCCEEDED(field->QueryInterface(uia::kIidValueProvider, reinterpret_cast<void**>(value.put()))));
  EXPECT_TRUE(SUCCEEDED(value->SetValue(L"https://caisse.example/boutiques/nord/connexion")));
  EXPECT_EQ(address->text(), "https://caisse.example/boutiques/nord/connexion");

  // Focus follows the keyboard.
  SendMessageW(view.window(), WM_KEYDOWN, VK_TAB, 0);
  view.DrawNow();
  Com<IRawElementProviderFragmentRoot> fragment_root;
  ASSERT_TRUE(SUCCEEDED(root->QueryInterface(IID_IRawElementProviderFragmentRoot,
                                             reinterpret_cast<void**>(fragment_root.put()))));
  Com<IRawElementProviderFragment> focused;
  fragment_root->GetFocus(focused.put());
  ASSERT_TRUE(focused);
  // "Retour" is the first button in the outline, so this also shows that Invoke and SetValue above
  // did not leave the focus further along.
  EXPECT_EQ(Provider{focused.p}.Name(), "Retour");
}

// A screen reader that runs all day keeps what it was given: once the view's
// window is destroyed, the elements it still holds answer that they are gone
// and hold no copy of the tree.
TEST_F(UiaTest, ElementsHeldAfterTheWindowIsDestroyedAreNotAvailable) {
  // The provider is asked for first, as the tree is built only by a frame drawn after a request;
  // FindNamed would find nothing without the DrawNow below.
  ASSERT_NE(SendMessageW(view.window(), WM_GETOBJECT, 0, static_cast<LPARAM>(uia::kRootObjectId)), 0);
  ASSERT_TRUE(view.uia());
  Com<IRawElementProviderFragment> root;
  ASSERT_TRUE(SUCCEEDED(view.uia()->RootProvider()->QueryInterface(IID_IRawElementProviderFragment,
                                                                    reinterpret_cast<void**>(root.put()))));
  view.DrawNow();
  Com<IRawElementProviderFragment> button;
  button.p = FindNamed(root.p, "Ouvrir mon espace");
  ASSERT_TRUE(button);

  // DestroyWindow delivers its destroy messages before it returns, so the checks can follow
  // without pumping.
  DestroyWindow(view.window());
  EXPECT_FALSE(view.uia()) << "the tree outlived its window";
  // The array only borrows the pointers; the holders above keep the root and the button referenced
  // past the window's end.
  for (IRawElementProviderFragment* held : {root.p, button.p}) {
    UiaRect bounds{};
    EXPECT_EQ(held->get_BoundingRectangle(&bounds), uia::kElementNotAvailable);
    IRawElementProviderFragment* next = nullptr;
    EXPECT_EQ(held->Navigate(NavigateDirection_FirstChild, &next), uia::kElementNotAvailable);
    // A failed Navigate must leave the out-pointer null, or a client could go on to use it.
    EXPECT_EQ(next, nullptr);
    VARIANT value;
    IRawElementProviderSimple* simple = nullptr;
    // QueryInterface still has to succeed on a dead element: only calls that need the tree report
    // it as gone.
    ASSERT_TRUE(SUCCEEDED(held->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(&simple))));
    EXPECT_EQ(simple->GetPropertyValue(UIA_NamePropertyId, &value), uia::kElementNotAvailable);
    simple->Release();
  }
}

}  // namespace
}  // namespace engine::win32
