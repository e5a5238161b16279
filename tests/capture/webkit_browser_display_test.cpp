// The browser control over the real engine, on local pages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/webkit_test_support.h"

using namespace vistrel_test;

namespace {

constexpr int kViewWidth = 400;
constexpr int kViewHeight = 300;

std::shared_ptr<IHTMLElement2> RootOf(IWebBrowser2& browser) {
  std::shared_ptr<IHTMLDocument2> document;
  EXPECT_EQ(QueryInterface(browser.Document(), document), S_OK);
  std::shared_ptr<IHTMLElement> body;
  EXPECT_EQ(QueryInterface(document->body(), body), S_OK);
  std::shared_ptr<IHTMLElement2> root;
  EXPECT_EQ(QueryInterface(body->parentElement(), root), S_OK);
  return root;
}

TEST(WebKitBrowser, LoadingRaisesTheEventsInOrderAndShowsTitleAndAddress) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  EXPECT_EQ(f.browser.Document(), nullptr);
  const std::string url = FixtureUrl("bands.html?rows=5");
  ASSERT_TRUE(f.Load(url));
  EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete", "document " + url}));
  EXPECT_EQ(f.browser.LocationURL(), url);
  EXPECT_EQ(f.browser.LocationName(), "Coloured bands");
  std::shared_ptr<IHTMLDocument2> frame;
  EXPECT_EQ(QueryInterface(f.completedFrame, frame), S_OK);
}

TEST(WebKitBrowser, DocumentModelReportsSizesAndKeepsScrollOffsetsInRange) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=1000&h=2000")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->clientWidth(), kViewWidth);
  EXPECT_EQ(root->clientHeight(), kViewHeight);
  EXPECT_EQ(root->scrollWidth(), 1000);
  EXPECT_EQ(root->scrollHeight(), 2000);
  std::shared_ptr<IHTMLElement> rootElement;
  ASSERT_EQ(QueryInterface(std::dynamic_pointer_cast<TDomObject>(root), rootElement), S_OK);
  EXPECT_EQ(rootElement->parentElement(), nullptr);

  struct {
    int requested, left, top;
  } cases[] = {
      {250, 250, 250},
      {-40, 0, 0},
      {5000, 1000 - kViewWidth, 2000 - kViewHeight},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    root->SetScrollLeft(c.requested);
    root->SetScrollTop(c.requested);
    EXPECT_EQ(root->scrollLeft(), c.left) << c.requested;
    EXPECT_EQ(root->scrollTop(), c.top) << c.requested;
  }
}

TEST(WebKitBrowser, DrawToDCPaintsTheVisibleAreaTwoPixelsIn) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=1000&h=2000")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  root->SetScrollLeft(300);
  root->SetScrollTop(700);
  std::shared_ptr<IHTMLElementRender> render;
  ASSERT_EQ(QueryInterface(std::dynamic_pointer_cast<TDomObject>(root), render), S_OK);

  const TPaletteEntry untouched{1, 2, 3};
  for (auto format : {TPlatformPixelFormat::pfDevice, TPlatformPixelFormat::pf24bit}) {
    // One pixel more than the visible area plus the offset on each axis: that row and
    // column stay as they were, like the two leading ones.
    TPlatformBitmap surface(kViewWidth + 3, kViewHeight + 3, format);
    for (int y = 0; y < surface.Height(); ++y)
      for (int x = 0; x < surface.Width(); ++x) surface.SetPixelColor(x, y, untouched);
    EXPECT_EQ(render->SetDocumentPrinter("Bitmap", surface), S_OK);
    ASSERT_EQ(render->DrawToDC(surface), S_OK);
    int wrong = 0;
    for (int y = 0; y < surface.Height(); ++y)
      for (int x = 0; x < surface.Width(); ++x) {
        const bool painted = x >= 2 && y >= 2 && x < kViewWidth + 2 && y < kViewHeight + 2;
        const TPaletteEntry expected = painted ? CoordColor(300 + x - 2, 700 + y - 2) : untouched;
        if (!(surface.PixelColor(x, y) == expected) && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }

  // A surface smaller than the visible area gets the part that fits.
  TPlatformBitmap small(50, 40, TPlatformPixelFormat::pf32bit);
  ASSERT_EQ(render->DrawToDC(small), S_OK);
  EXPECT_EQ(small.PixelColor(2, 2), CoordColor(300, 700));
  EXPECT_EQ(small.PixelColor(49, 39), CoordColor(347, 737));

  TPlatformBitmap paletted(10, 10, TPlatformPixelFormat::pf8bit);
  EXPECT_EQ(render->DrawToDC(paletted), E_INVALIDARG);
}

// A vertical scroll asks the engine for the paint that follows it along with the scroll;
// a paint after anything else was asked in between (another scroll, a read) must still
// show the page where it is now.
TEST(WebKitBrowser, APaintShowsThePageWhereTheLastScrollLeftIt) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=1000&h=2000")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  std::shared_ptr<IHTMLElementRender> render;
  ASSERT_EQ(QueryInterface(std::dynamic_pointer_cast<TDomObject>(root), render), S_OK);
  TPlatformBitmap surface(kViewWidth + 2, kViewHeight + 2, TPlatformPixelFormat::pfDevice);
  auto paintedCorner = [&] {
    EXPECT_EQ(render->DrawToDC(surface), S_OK);
    return surface.PixelColor(2, 2);
  };
  root->SetScrollTop(700);
  EXPECT_EQ(paintedCorner(), CoordColor(0, 700));
  root->SetScrollTop(900);
  root->SetScrollLeft(300);
  EXPECT_EQ(paintedCorner(), CoordColor(300, 900));
  root->SetScrollTop(100);
  EXPECT_EQ(root->scrollHeight(), 2000);
  EXPECT_EQ(paintedCorner(), CoordColor(300, 100));
  EXPECT_EQ(paintedCorner(), CoordColor(300, 100));
}

TEST(WebKitBrowser, ObjectsOfAnEarlierPageRaiseOnceANewPageIsShown) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=500&h=500")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=3")));
  try {
    root->scrollHeight();
    FAIL() << "no error";
  } catch (const EBrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("the page has changed"), std::string::npos) << e.what();
  }
  std::shared_ptr<IHTMLElementRender> render;
  ASSERT_EQ(QueryInterface(std::dynamic_pointer_cast<TDomObject>(root), render), S_OK);
  TPlatformBitmap surface(10, 10, TPlatformPixelFormat::pfDevice);
  EXPECT_NE(render->DrawToDC(surface), S_OK);
}

TEST(WebKitBrowser, CommandsRaiseWhenTheEngineCannotFollowThem) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  EXPECT_THROW(f.browser.GoBack(), EBrowserError);
  EXPECT_THROW(f.browser.GoForward(), EBrowserError);
  EXPECT_THROW(f.browser.Refresh(), EBrowserError);
  EXPECT_THROW(f.browser.Navigate("   "), EBrowserError);
  EXPECT_THROW(f.browser.Navigate("http://example.com:99999/"), EBrowserError);

  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=2")));
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=10&h=10")));
  f.browser.GoBack();
  ASSERT_TRUE(PumpUntil([&] { return f.browser.LocationName() == "Coloured bands"; }));
  f.browser.GoForward();
  ASSERT_TRUE(PumpUntil([&] { return f.browser.LocationName() == "Coordinates"; }));
  f.browser.SetHomePage(FixtureUrl("bands.html?rows=1"));
  f.browser.GoHome();
  ASSERT_TRUE(
      PumpUntil([&] { return f.browser.LocationURL() == FixtureUrl("bands.html?rows=1"); }));
}

// Refresh and Stop once a page is there: a refresh loads the same address again as a new
// document; a stop has nothing to end, so it raises nothing and leaves the page as it is.
TEST(WebKitBrowser, RefreshAndStopAfterAPageHasLoaded) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  const std::string url = FixtureUrl("bands.html?rows=5");
  ASSERT_TRUE(f.Load(url));
  // A mark in the live document, gone once it is loaded again.
  auto marked = [&] {
    JSCValue* value = f.browser.Evaluate("document.body.dataset.mark === 'set'", "reading");
    const bool result = jsc_value_to_boolean(value);
    g_object_unref(value);
    return result;
  };
  g_object_unref(f.browser.Evaluate("document.body.dataset.mark = 'set'", "marking"));
  ASSERT_TRUE(marked());

  f.browser.Stop();
  // A load started next raises only its own events: any from the stop would come first.
  f.events.clear();
  EXPECT_TRUE(marked());
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->scrollHeight(), 500);

  f.browser.Refresh();
  ASSERT_TRUE(PumpUntil([&] { return f.documents == 2; }));
  EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete", "document " + url}));
  EXPECT_EQ(f.browser.LocationURL(), url);
  EXPECT_FALSE(marked());
  EXPECT_THROW(root->scrollHeight(), EBrowserError);
  EXPECT_EQ(RootOf(f.browser)->scrollHeight(), 500);
}

TEST(WebKitBrowser, AddressesAreCompletedTheWayTheyAreTyped) {
  struct {
    const char* typed;
    const char* loaded;
  } cases[] = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"  example.org/page  ", "http://example.org/page"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"about:blank", "about:blank"},
      {"/tmp/some page.html", "file:///tmp/some%20page.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(TWebKitBrowser::NormalizeAddress(c.typed), c.loaded);
  // Nothing loads from these; the message says why.
  struct {
    const char* typed;
    const char* message;
  } refused[] = {
      {"", "Cannot open an empty address."},
      {"http://host:99999/", "Cannot open the address \"http://host:99999/\": "},
      {"JavaScript:alert(document.cookie)",
       "Cannot open the address \"JavaScript:alert(document.cookie)\": script addresses are "
       "not opened."},
  };
  for (const auto& r : refused) {
    try {
      TWebKitBrowser::NormalizeAddress(r.typed);
      ADD_FAILURE() << r.typed;
    } catch (const EBrowserError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
    }
  }
}

TEST(WebKitBrowser, AFailedLoadShowsWhyAndEndsWithDocumentCompleteForTheFailedAddress) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  const std::string urls[] = {
      "http://127.0.0.1:" + std::to_string(TLocalServer::ClosedPort()) + "/missing.html",
      FixtureUrl("no-such-page.html"),
  };
  for (const auto& url : urls) {
    f.events.clear();
    ASSERT_TRUE(f.Load(url)) << url;
    // What is shown is the explanation, under the failed address.
    EXPECT_EQ(f.browser.LocationName(), "Cannot open the page");
    EXPECT_EQ(f.browser.LocationURL(), url);
    // Nothing more comes of it: whatever it still raised would come before the events of
    // the next page.
    const std::string next = FixtureUrl("bands.html?rows=1");
    ASSERT_TRUE(f.Load(next));
    EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete", "document " + url, "begin",
                                                  "complete", "document " + next}));
  }
}

TEST(WebKitBrowser, APageThatDoesNotAnswerRaisesOnceTheBoundIsReached) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=3")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  // Read along with the root when it was found; the next read goes to the page.
  EXPECT_GT(root->scrollHeight(), 0);
  // The page's own script is stuck until the server lets it go; our reads wait behind it,
  // so only the bound can end this one.
  THoldingServer server;
  webkit_web_view_evaluate_javascript(f.browser.View(), server.BlockingScript().c_str(), -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  f.browser.SetAnswerTimeout(std::chrono::milliseconds(1000));
  try {
    root->scrollHeight();
    FAIL() << "no error";
  } catch (const EBrowserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot finish reading scrollHeight: the page did not answer within 1 second.");
  }
  EXPECT_EQ(server.Requests(), 1);
  // Once the page is free again it answers as before.
  server.Release();
  f.browser.SetAnswerTimeout(std::chrono::milliseconds(10000));
  EXPECT_EQ(root->scrollHeight(), 300);
}

}  // namespace

namespace {

// The pixel at (x, y) of `widget` as the toolkit would put it on screen now, drawn by the
// renderer of `window`.
TPaletteEntry Rendered(Gtk::Window& window, GtkWidget* widget, int x, int y) {
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  const int w = gdk_paintable_get_intrinsic_width(paintable);
  const int h = gdk_paintable_get_intrinsic_height(paintable);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return TPaletteEntry{1, 2, 3};
  graphene_rect_t viewport;
  graphene_rect_init(&viewport, 0, 0, w, h);
  GdkTexture* texture = gsk_renderer_render_texture(
      gtk_native_get_renderer(GTK_NATIVE(window.gobj())), node, &viewport);
  gsk_render_node_unref(node);
  TPlatformBitmap pixels(w, h, TPlatformPixelFormat::pf32bit);
  DrawTexture(texture, pixels, 0, 0);
  g_object_unref(texture);
  return pixels.PixelColor(x, y);
}

// The window's pixels at (x, y) as the toolkit would put them on screen now.
TPaletteEntry OnScreen(Gtk::Window& window, int x, int y) {
  return Rendered(window, GTK_WIDGET(window.gobj()), x, y);
}

TEST(WebKitBrowser, WhilePaintingIsSuspendedTheUserSeesTheViewAsItWas) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("coords.html?w=400&h=3000")));
  auto root = RootOf(f.browser);
  ASSERT_TRUE(root);
  ASSERT_TRUE(PumpUntil([&] { return OnScreen(*f.window, 10, 20) == CoordColor(10, 20); }));
  // The toolkit tells the view's paintables each time a frame of the window has drawn the
  // view anew: after that, a view left uncovered would show on screen what it holds.
  int viewDrawn = 0;
  GdkPaintable* viewPaintable = gtk_widget_paintable_new(GTK_WIDGET(f.browser.View()));
  g_signal_connect(viewPaintable, "invalidate-contents",
                   G_CALLBACK(+[](GdkPaintable*, int* drawn) { ++*drawn; }), &viewDrawn);
  auto waitForViewDrawn = [&] {
    const int before = viewDrawn;
    gtk_widget_queue_draw(GTK_WIDGET(f.browser.View()));
    return PumpUntil([&] { return viewDrawn > before; });
  };

  f.browser.Window()->SuspendPainting();
  f.browser.Window()->SuspendPainting();  // nested
  root->SetScrollTop(1000);
  // The engine paints the new position for the capture...
  TPlatformBitmap surface(kViewWidth + 2, kViewHeight + 2, TPlatformPixelFormat::pfDevice);
  std::shared_ptr<IHTMLElementRender> render;
  ASSERT_EQ(QueryInterface(std::dynamic_pointer_cast<TDomObject>(root), render), S_OK);
  ASSERT_EQ(render->DrawToDC(surface), S_OK);
  EXPECT_EQ(surface.PixelColor(12, 22), CoordColor(10, 1020));
  // ...while the screen keeps the picture from before.
  ASSERT_TRUE(waitForViewDrawn());
  EXPECT_EQ(OnScreen(*f.window, 10, 20), CoordColor(10, 20));
  f.browser.Window()->ResumePainting();
  ASSERT_TRUE(waitForViewDrawn());
  EXPECT_EQ(OnScreen(*f.window, 10, 20), CoordColor(10, 20));

  f.browser.Window()->ResumePainting();
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(*f.window, 10, 20) == CoordColor(10, 1020); }));
  f.browser.Window()->ResumePainting();  // one too many changes nothing
  EXPECT_TRUE(PumpUntil([&] { return OnScreen(*f.window, 10, 20) == CoordColor(10, 1020); }));
  g_signal_handlers_disconnect_by_data(viewPaintable, &viewDrawn);
  g_object_unref(viewPaintable);
}

}  // namespace

namespace {

// Pixels reach the surface the same whether they are read where the toolkit keeps them or
// through its conversion (other pixel layouts), clipped, and sampled down without blending.
TEST(WebKitBrowser, TexturePixelsAreCopiedExactlyFromEveryLayout) {
  InitToolkit();
  constexpr int w = 6, h = 4;
  auto color = [](int x, int y) {
    return TPaletteEntry{static_cast<uint8_t>(10 + 40 * x), static_cast<uint8_t>(20 + 50 * y),
                         static_cast<uint8_t>(200 - 7 * (x + y))};
  };
  struct {
    GdkMemoryFormat format;
    int bytes;     // per pixel
    int order[3];  // byte offsets of red, green, blue
  } layouts[] = {
      {GDK_MEMORY_DEFAULT, 4, {2, 1, 0}},
      {GDK_MEMORY_R8G8B8A8_PREMULTIPLIED, 4, {0, 1, 2}},
      {GDK_MEMORY_R8G8B8, 3, {0, 1, 2}},
  };
  for (const auto& layout : layouts) {
    const int stride = w * layout.bytes + 8;  // rows padded, as the engine may
    std::vector<uint8_t> data(static_cast<size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = data.data() + y * stride + x * layout.bytes;
        const TPaletteEntry c = color(x, y);
        p[layout.order[0]] = c.Red;
        p[layout.order[1]] = c.Green;
        p[layout.order[2]] = c.Blue;
        if (layout.bytes == 4) p[3] = 255;
      }
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GdkTexture* texture = gdk_memory_texture_new(w, h, layout.format, bytes, stride);
    g_bytes_unref(bytes);
    for (auto format : {TPlatformPixelFormat::pf32bit, TPlatformPixelFormat::pf24bit}) {
      TPlatformBitmap surface(w + 1, h + 3, format);
      ASSERT_TRUE(DrawTexture(texture, surface, 2, -1));
      for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) {
          const bool inside = x >= 2 && y + 1 < h;
          EXPECT_EQ(surface.PixelColor(x, y), inside ? color(x - 2, y + 1) : TPaletteEntry{})
              << layout.format << " " << x << "," << y;
        }
      TPlatformBitmap half(w / 2, h / 2, format);
      ASSERT_TRUE(DrawTexture(texture, half, 0, 0, 2.0));
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          EXPECT_EQ(half.PixelColor(x, y), color(2 * x + 1, 2 * y + 1)) << layout.format;
    }
    TPlatformBitmap paletted(w, h, TPlatformPixelFormat::pf8bit);
    EXPECT_FALSE(DrawTexture(texture, paletted, 0, 0));
    g_object_unref(texture);
  }
}

}  // namespace

namespace {

// A page that loads while a call waits for the engine raises its events only after the call:
// no handler runs in the middle of a read or a capture.
TEST(WebKitBrowser, EventsWaitUntilTheCallThatWaitsForTheEngineHasReturned) {
  TBrowserWindowFixture f(kViewWidth, kViewHeight);
  ASSERT_TRUE(f.Load(FixtureUrl("bands.html?rows=2")));
  f.events.clear();
  const std::string url = FixtureUrl("coords.html?w=20&h=20");
  f.browser.Navigate(url);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (webkit_web_view_is_loading(f.browser.View()) && std::chrono::steady_clock::now() < end)
    g_object_unref(f.browser.Evaluate("1", "waiting"));
  EXPECT_FALSE(webkit_web_view_is_loading(f.browser.View()));
  EXPECT_TRUE(f.events.empty());
  ASSERT_TRUE(PumpUntil([&] { return f.documents > 1; }));
  EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete", "document " + url}));
}

}  // namespace

namespace {

// The user may close the window while a read waits for the page; the read then fails
// clearly instead of touching a browser that is gone.
TEST(WebKitBrowser, ABrowserClosedWhileAReadWaitsEndsTheReadWithAnError) {
  InitToolkit();
  Gtk::Window window;
  window.set_default_size(kViewWidth, kViewHeight);
  auto browser = std::make_unique<TWebKitBrowser>();
  window.set_child(browser->Widget());
  window.present();
  bool loaded = false;
  browser->OnDocumentComplete = [&](IWebBrowser2*, const TDomPtr&, const std::string&) {
    loaded = true;
  };
  browser->Navigate(FixtureUrl("bands.html?rows=3"));
  ASSERT_TRUE(PumpUntil([&] { return loaded; }));
  auto root = RootOf(*browser);
  ASSERT_TRUE(root);
  // Read along with the root when it was found; the next read goes to the page.
  EXPECT_GT(root->scrollHeight(), 0);
  // The page is stuck in a script until the server lets it go, so the read waits for it;
  // the window goes once the page is known to be stuck, from inside that wait (the main
  // loop runs nowhere else).
  THoldingServer server;
  webkit_web_view_evaluate_javascript(browser->View(), server.BlockingScript().c_str(), -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  struct TClose {
    Gtk::Window* window;
    std::unique_ptr<TWebKitBrowser>* browser;
    THoldingServer* server;
  } close{&window, &browser, &server};
  const guint closer = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<TClose*>(data);
        if (c->server->Requests() == 0) return G_SOURCE_CONTINUE;
        // The page goes free first, so that the engine does not see its stuck request cut
        // off under it.
        c->server->Release();
        c->window->unset_child();
        c->browser->reset();
        return G_SOURCE_REMOVE;
      },
      &close);
  try {
    root->scrollHeight();
    FAIL() << "no error";
  } catch (const EBrowserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot finish reading scrollHeight: the browser has been closed.");
  }
  if (browser) g_source_remove(closer);
  EXPECT_EQ(browser, nullptr);
  EXPECT_THROW(root->scrollTop(), EBrowserError);
}

}  // namespace
