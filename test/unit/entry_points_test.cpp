#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

// The module file as the host sees it: loaded, asked for its Node-API version.
TEST(EntryPoints, DeclaresNodeApiVersion8) {
    void* module = dlopen(VRIN_MODULE_FILE, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Version = std::int32_t (*)();
    auto version = reinterpret_cast<Version>(dlsym(module, "node_api_module_get_api_version_v1"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 8);
    EXPECT_NE(dlsym(module, "napi_register_module_v1"), nullptr);
    dlclose(module);
}
