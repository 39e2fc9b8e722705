/*
 * Drives the page's image, menu and tray plugin commands through the dispatcher as the "main"
 * page, and checks what the headless desktop then shows. Resources are named by rid values
 * returned from new, from_bytes and get_by_id, and are released with plugin:resources|close. ok()
 * expects success and parses the answer; refused() expects failure and returns the error text.
 */
#include <fstream>
#include <iterator>

#include "platform/json/byte_array.hpp"
#include "tests/src/desktop/desktop_fixture.hpp"

namespace {

using shell::Json;

class PageMenus : public desktop_test::Desktop {
 protected:
  // On failure the test records it and gets a null Json back, so later steps keep running instead
  // of crashing.
  Json ok(const std::string& command, const Json& args = Json::object(), const std::string& label = "main") {
    auto answer = app_->call(label, command, args.dump());
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return answer.ok ? Json::parse(answer.json) : Json();
  }
  std::string refused(const std::string& command, const Json& args) {
    auto answer = app_->call("main", command, args.dump());
    EXPECT_FALSE(answer.ok) << command;
    // Returns "" if the call unexpectedly succeeded, which the EXPECT_FALSE above already reports.
    return answer.ok ? "" : Json::parse(answer.json).get<std::string>();
  }
  static std::vector<std::uint8_t> file(const std::string& path) {
    // Reads the raw file bytes, passed below as the bytes argument of from_bytes.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(PageMenus, ImagesFromRgbaAndEncodedBytes) {
  start();
  // Two pixels of four bytes each: 8 bytes make a 2x1 image.
  const Json rgba = Json::array({255, 0, 0, 255, 0, 255, 0, 128});
  auto rid = ok("plugin:image|new", {{"rgba", rgba}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), Json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), rgba);
  // A 3x1 image would need 12 bytes, so 8 bytes are refused.
  EXPECT_EQ(refused("plugin:image|new", {{"rgba", rgba}, {"width", 3}, {"height", 1}}),
            "8 bytes are not a 3x1 RGBA image");

  for (const char* name : {"32x32.png", "icon.ico"}) {
    auto png = ok("plugin:image|from_bytes", {{"bytes", file(std::string(VORLIX_ICONS_DIR) + "/" + name)}});
    auto size = ok("plugin:image|size", {{"rid", png}});
    EXPECT_GT(size["width"].get<int>(), 0) << name;
    // rgba answers four values per pixel, width * height * 4 in all.
    EXPECT_EQ(ok("plugin:image|rgba", {{"rid", png}}).size(),
              std::size_t(size["width"].get<int>() * size["height"].get<int>() * 4));
  }
  EXPECT_TRUE(refused("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}).starts_with("cannot decode the image"));
  // A real icon path is still refused by from_path because it lies outside the application's
  // folders.
  EXPECT_TRUE(refused("plugin:image|from_path", {{"path", std::string(VORLIX_ICONS_DIR) + "/32x32.png"}})
                  .ends_with("lies outside the application's folders"));
  ok("plugin:resources|close", {{"rid", rid}});
  // After close, the same rid no longer resolves.
  EXPECT_EQ(refused("plugin:image|size", {{"rid", rid}}), "resource id " + rid.dump() + " is invalid");
}

TEST_F(PageMenus, MenusAreBuiltReadChangedAndShown) {
  start();
  auto a = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"id", "a"}, {"text", "Erstens"}});
  auto c = ok("plugin:menu|new", {{"kind", "CheckMenuItem"}, {"id", "c"}, {"text", "Haken"}, {"checked", true}});
  auto sep = ok("plugin:menu|new", {{"kind", "Separator"}});
  auto inner = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"id", "inner"}, {"text", "Innen"}});
  auto sub = ok("plugin:menu|new", {{"kind", "Submenu"}, {"text", "Mehr"}, {"items", {inner["rid"]}}});
  auto menu = ok("plugin:menu|new", {{"kind", "Menu"}, {"items", {a["rid"], sep["rid"]}}});
  ok("plugin:menu|append", {{"rid", menu}, {"items", {sub["rid"]}}});
  // Inserting c at position 1 gives the order a, c, separator, submenu, which the checks below
  // index.
  ok("plugin:menu|insert", {{"rid", menu}, {"items", {c["rid"]}}, {"position", 1}});
  auto items = ok("plugin:menu|items", {{"rid", menu}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], "a");
  EXPECT_EQ(items[1]["kind"], "CheckMenuItem");
  EXPECT_EQ(items[2]["kind"], "Separator");
  EXPECT_EQ(items[3]["rid"], sub["rid"]);
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "c"}})["rid"], c["rid"]);
  // An unknown id answers null rather than an error.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "none"}}), Json());

  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", c["rid"]}}), true);
  ok("plugin:menu|set_checked", {{"rid", c["rid"]}, {"checked", false}});
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", c["rid"]}}), false);
  EXPECT_EQ(refused("plugin:menu|is_checked", {{"rid", a["rid"]}}), "the item is not a check item");
  ok("plugin:menu|set_text", {{"rid", a["rid"]}, {"text", "Zuerst"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", a["rid"]}}), "Zuerst");
  ok("plugin:menu|set_enabled", {{"rid", a["rid"]}, {"enabled", false}});
  EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", a["rid"]}}), false);
  // Accelerators are kept as the shortcut parser writes them, which the desktop's menus show; other text is refused.
  ok("plugin:menu|set_accelerator", {{"rid", a["rid"]}, {"accelerator", "cmdorctrl + e"}});
  EXPECT_EQ(refused("plugin:menu|set_accelerator", {{"rid", a["rid"]}, {"accelerator", "Ctrl+Hyper+E"}}),
            R"(invalid args `accelerator` for command `plugin:menu|set_accelerator`: unknown key "Hyper" in shortcut )"
            R"("Ctrl+Hyper+E")");
  EXPECT_EQ(refused("plugin:menu|new", {{"kind", "MenuItem"}, {"text", "x"}, {"accelerator", "Ctrl+"}}),
            R"(invalid args `accelerator` for command `plugin:menu|new`: empty part in shortcut "Ctrl+")");

  // Only popup records an entry in popups(); making the menu the window menu and the app menu adds
  // none.
  ok("plugin:menu|popup", {{"rid", menu}});
  ok("plugin:menu|set_as_window_menu", {{"rid", menu}});
  ok("plugin:menu|set_as_app_menu", {{"rid", menu}});
  auto popups = desktop().popups();
  ASSERT_EQ(popups.size(), 1u);
  ASSERT_EQ(popups[0].size(), 4u);
  EXPECT_EQ(popups[0][0].text, "Zuerst");
  EXPECT_FALSE(popups[0][0].enabled);
  EXPECT_EQ(popups[0][0].accelerator, "Ctrl+E");
  EXPECT_FALSE(popups[0][1].accelerator);
  EXPECT_EQ(popups[0][3].items.at(0).id, "inner");

  // A menu bar follows later changes.
  ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 2}});
  ok("plugin:menu|remove", {{"rid", menu}, {"item", a["rid"]}});
  auto bar = desktop().window_menu("main");
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->size(), 2u);
  EXPECT_EQ((*bar)[0].id, "c");
  EXPECT_EQ(refused("plugin:menu|remove", {{"rid", menu}, {"item", a["rid"]}}), "the item is not in this menu");
  // An out-of-range position answers null, not an error.
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 9}}), Json());
  refused("plugin:menu|new", {{"kind", "Wheel"}});
  // append is refused on a plain item, which has no item list.
  refused("plugin:menu|append", {{"rid", a["rid"]}, {"items", {c["rid"]}}});
}

TEST_F(PageMenus, ItemListsAndPopupPositionsOfTheWrongShapeAreRefused) {
  start();
  auto a = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"text", "a"}});
  auto menu = ok("plugin:menu|new", {{"kind", "Menu"}});
  const std::string items = "invalid args `items` for command `plugin:menu|append`: expected an array of resource ids";
  // Not an array, a negative id, a fraction, 4294967296 (one past the 32-bit range) and a string
  // all give the same argument error. A well-formed but unknown id is refused later, at lookup.
  for (const Json& list : {Json(a["rid"]), Json{-1}, Json{1.5}, Json{4294967296u}, Json{"1"}})
    EXPECT_EQ(refused("plugin:menu|append", {{"rid", menu}, {"items", list}}), items) << list.dump();
  EXPECT_EQ(refused("plugin:menu|append", {{"rid", menu}, {"items", {999}}}), "resource id 999 is invalid");

  const std::string at = R"(invalid args `at` for command `plugin:menu|popup`: expected {"x": number, "y": number})";
  // Positions must have numeric x and y that fit a signed 32-bit value: 1e10, -3e9 and 4294967295
  // are refused.
  for (const Json& position : {Json{{"x", 1}}, Json{{"x", 1}, {"y", "2"}}, Json{1, 2}, Json{{"x", 1e10}, {"y", 0}},
                               Json{{"x", 0}, {"y", -3e9}}, Json{{"x", 4294967295u}, {"y", 0}}})
    EXPECT_EQ(refused("plugin:menu|popup", {{"rid", menu}, {"at", position}}), at) << position.dump();
  EXPECT_TRUE(desktop().popups().empty());
  // A fractional x and y at exactly the signed 32-bit minimum are accepted, and a null position is
  // accepted too.
  ok("plugin:menu|popup", {{"rid", menu}, {"at", {{"x", 10.75}, {"y", -2147483648}}}});
  ok("plugin:menu|popup", {{"rid", menu}, {"at", nullptr}});
  EXPECT_EQ(desktop().popups().size(), 2u);
}

TEST_F(PageMenus, AnActivationReachesThePageAndTheTrayHandler) {
  start();
  ASSERT_TRUE(desktop().listen("main", "menu://activated").get().ok);
  ASSERT_TRUE(desktop().listen("main", "tray://event").get().ok);
  auto mine = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"id", "mine"}, {"text", "Meins"}});
  auto open = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"id", "open"}, {"text", "Öffnen"}});
  auto check = ok("plugin:menu|new", {{"kind", "CheckMenuItem"}, {"id", "flag"}, {"text", "Flag"}});
  auto menu = ok("plugin:menu|new", {{"kind", "Menu"}, {"items", {mine["rid"], open["rid"], check["rid"]}}});
  // The tray shows the page's menu; by default that menu opens on a left click, as checked below.
  auto tray = ok("plugin:tray|new", {{"id", "page-tray"}, {"menu", menu}, {"tooltip", "Seite"}});
  EXPECT_EQ(tray["id"], "page-tray");
  auto shown = desktop().trays();
  ASSERT_TRUE(shown.contains("page-tray"));
  EXPECT_EQ(shown["page-tray"].tooltip, "Seite");
  EXPECT_TRUE(shown["page-tray"].menu_on_left_click);
  ASSERT_EQ(shown["page-tray"].menu->size(), 3u);

  // The program's tray menu handler sees the page's items too: "open" brings "main" forward.
  ensure_tray();
  on_main([](const shell::AppHandle& app) { (void)app.window("main")->hide(); });
  desktop().activate_menu_item("mine");
  desktop().activate_menu_item("open");
  desktop().activate_menu_item("flag");
  desktop().tray_event(shell::TrayEvent{
      "page-tray", shell::TrayEventKind::Click, shell::MouseButton::Right, shell::ButtonState::Up, {3, 4}});
  app_->settle();
  EXPECT_TRUE(desktop().window("main")->visible);
  auto events = desktop().events("main");
  // Three menu activations, one per item, then the tray click, in the order they were made.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].event, "menu://activated");
  EXPECT_EQ(Json::parse(events[0].payload), Json({{"id", "mine"}}));
  EXPECT_EQ(Json::parse(events[1].payload), Json({{"id", "open"}}));
  EXPECT_EQ(events[3].event, "tray://event");
  EXPECT_EQ(Json::parse(events[3].payload)["button"], "Right");
  // Activating the check item turned it from unchecked to checked, both for the page and on the
  // shown icon.
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check["rid"]}}), true);  // a check item toggles
  EXPECT_TRUE(desktop().trays()["page-tray"].menu->at(2).checked);

  // Changes reach the shown icon; releasing the page's handle removes it.
  ok("plugin:tray|set_tooltip", {{"rid", tray["rid"]}, {"tooltip", "Neu"}});
  ok("plugin:tray|set_visible", {{"rid", tray["rid"]}, {"visible", false}});
  ok("plugin:tray|set_icon_as_template", {{"rid", tray["rid"]}, {"asTemplate", true}});
  EXPECT_EQ(desktop().trays()["page-tray"].tooltip, "Neu");
  EXPECT_FALSE(desktop().trays()["page-tray"].visible);
  // Closing the handle of a tray the page created removes the icon.
  ok("plugin:resources|close", {{"rid", tray["rid"]}});
  EXPECT_FALSE(desktop().trays().contains("page-tray"));
}

TEST_F(PageMenus, ThePageReachesTheProgramsTrayById) {
  start();
  ensure_tray();
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "nope"}}), Json());
  auto rid = ok("plugin:tray|get_by_id", {{"id", "vorlix-tray"}});
  ok("plugin:tray|set_title", {{"rid", rid}, {"title", "Vorlix 2"}});
  EXPECT_EQ(desktop().trays()["vorlix-tray"].title, "Vorlix 2");
  EXPECT_EQ(desktop().trays()["vorlix-tray"].menu->size(), 3u);
  // Closing a handle obtained from get_by_id leaves the program's own icon in place.
  ok("plugin:resources|close", {{"rid", rid}});  // a found icon stays
  EXPECT_TRUE(desktop().trays().contains("vorlix-tray"));
  EXPECT_EQ(refused("plugin:tray|new", {{"id", "vorlix-tray"}}), "a tray icon with the id vorlix-tray already exists");
  // Makes the desktop's next set_tray fail; its text is answered as-is and no tray with that id is
  // left.
  desktop().fail_next("set_tray", "no tray host");
  EXPECT_EQ(refused("plugin:tray|new", {{"id", "later"}}), "no tray host");
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "later"}}), Json());
}

}  // namespace
