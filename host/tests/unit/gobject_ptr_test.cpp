// The owning wrapper: who holds which reference, and what each operation
// does to the count, checked on real GObjects and GErrors.
#include <gtest/gtest.h>

#include "desktop/gobject_ptr.h"

namespace velto::desktop {
namespace {

guint count(GObject* object) { return g_atomic_int_get(&object->ref_count); }

TEST(GHandle, OwnershipIsExplicitAtTheCallSite) {
  auto owned = GObjectPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GObject* object = owned.get();
  EXPECT_EQ(count(object), 1u);  // adopt takes the reference we were given
  {
    auto shared = GObjectPtr<GObject>::ref(object);
    EXPECT_EQ(count(object), 2u);
    GObjectPtr<GObject> copy = shared;
    EXPECT_EQ(count(object), 3u);
    GObjectPtr<GObject> moved = std::move(copy);
    EXPECT_EQ(count(object), 3u);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty
    moved = shared;      // the same object again: one reference still
    EXPECT_EQ(count(object), 3u);
  }
  EXPECT_EQ(count(object), 1u);

  // release hands our reference on; the object lives while someone holds it.
  gpointer weak = object;
  g_object_add_weak_pointer(object, &weak);
  GObject* handed = owned.release();
  EXPECT_FALSE(owned);
  EXPECT_EQ(count(handed), 1u);
  auto back = GObjectPtr<GObject>::adopt(handed);
  back.reset();
  EXPECT_EQ(weak, nullptr);  // the last reference went, and with it the object
}

TEST(GHandle, OutParametersReceiveAndReplace) {
  GErrorPtr error;
  g_set_error(error.out(), G_FILE_ERROR, G_FILE_ERROR_FAILED, "first");
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  // A second call drops the first error before receiving its own.
  g_set_error(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "second");
  EXPECT_STREQ(error->message, "second");
  EXPECT_EQ(error->code, G_FILE_ERROR_NOENT);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  (void)error.out();
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace velto::desktop
