// The page-held resource table on its own: the rules the fs handles rely on, for any kind of resource.
#include "shell/core/resources.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using shell::PageRef;
using shell::ResourceTable;

struct Menu {
  std::string name;
};
struct Icon {};

// Releasing calls back into the table, as a resource that owns others would: release must not hold the lock.
struct Parent {
  ResourceTable* table;
  PageRef page;
  ResourceTable::Id child;
  ~Parent() { table->close(page, child); }
};

TEST(ResourceTable, AResourceIsItsPageLoadsAlone) {
  ResourceTable table;
  const PageRef main{"main", 2}, quick{"quick", 3}, reloaded{"main", 4};
  auto id = table.add(main, std::make_shared<Menu>(Menu{"file"}));
  ASSERT_TRUE(id);

  struct Case {
    PageRef page;
    bool found;
  } cases[] = {{main, true}, {quick, false}, {reloaded, false}, {PageRef{"main", 0}, false}};
  for (const auto& c : cases) {
    const auto menu = table.get<Menu>(c.page, *id);
    EXPECT_EQ(menu != nullptr, c.found) << c.page.label << " " << c.page.generation;
    if (menu) {
      EXPECT_EQ(menu->name, "file");
    }
  }
  EXPECT_EQ(table.get<Icon>(main, *id), nullptr);  // another kind under the same id
  EXPECT_FALSE(table.close(quick, *id));
  EXPECT_TRUE(table.close(main, *id));
  EXPECT_FALSE(table.close(main, *id));
}

TEST(ResourceTable, APageThatGoesTakesItsResourcesAndGetsNoMore) {
  ResourceTable table;
  const PageRef old_load{"main", 2}, new_load{"main", 5}, other{"quick", 3};
  auto in_old = table.add(old_load, std::make_shared<Menu>());
  auto in_other = table.add(other, std::make_shared<Menu>());
  const std::weak_ptr<Menu> watched = table.get<Menu>(old_load, *in_old);

  table.release_pages("main", new_load.generation);
  EXPECT_TRUE(watched.expired());
  EXPECT_NE(table.get<Menu>(other, *in_other), nullptr);
  // A task of the old page that finishes late cannot park anything in the table.
  auto late = table.add(old_load, std::make_shared<Menu>());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the page that asked for this resource is gone");
  EXPECT_TRUE(table.add(new_load, std::make_shared<Menu>()));

  // A resource whose release closes another runs outside the table's lock.
  auto child = table.add(new_load, std::make_shared<Icon>());
  ASSERT_TRUE(child);
  ASSERT_TRUE(table.add(new_load, std::make_shared<Parent>(Parent{&table, new_load, *child})));
  table.release_pages("main", 6);
  EXPECT_EQ(table.get<Icon>(new_load, *child), nullptr);
}

TEST(ResourceTable, EachPageHoldsAtMostTheLimit) {
  ResourceTable table;
  const PageRef main{"main", 1}, quick{"quick", 2};
  std::vector<ResourceTable::Id> ids;
  for (std::size_t i = 0; i < ResourceTable::kPerPageLimit; ++i) {
    auto id = table.add(main, std::make_shared<Icon>());
    ASSERT_TRUE(id) << i;
    ids.push_back(*id);
  }
  auto over = table.add(main, std::make_shared<Icon>());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ResourceTable::limit_text());
  EXPECT_TRUE(table.add(quick, std::make_shared<Icon>()));
  EXPECT_TRUE(table.close(main, ids.front()));
  EXPECT_TRUE(table.add(main, std::make_shared<Icon>()));
  table.release_pages("main", 2);
  EXPECT_TRUE(table.add(PageRef{"main", 2}, std::make_shared<Icon>()));
}

}  // namespace
