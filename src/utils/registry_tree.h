// A section of settings kept as a configuration tree in the registry, under
// "Software\<company>\<product>\<section>" of the machine hive (user scope 0)
// or the user's hive. Each node below the root is a key named by its label
// ("Unnamed_Node" and eight digits when it has none) whose default value
// (the value named "") holds the node's text. Loading falls back to a file,
// then to a "TREENODE" resource, then to an empty tree. Registry failures
// are silent.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "utils/str.h"
#include "utils/treenode.h"

class RegistryTreeSettings {
public:
    RegistryTreeSettings(const String& company, const String& product, const String& section, int32_t userScope,
                         int32_t defaultsResourceId, const String& fallbackPath);
    RegistryTreeSettings(const RegistryTreeSettings&) = delete;
    RegistryTreeSettings& operator=(const RegistryTreeSettings&) = delete;
    ~RegistryTreeSettings();

    // Never null.
    TreeNode* tree() const { return mTree; }
    void load();
    // Rewrites the whole section from the tree.
    void save();

    RegistryHive hive() const { return mUserScope == 0 ? RegistryHive::LocalMachine : RegistryHive::CurrentUser; }
    String sectionPath() const;

    // The recursive steps; unnamed counts the unlabelled nodes of one save.
    static void writeRegistryKey(RegistryHive hive, const String& parentPath, const TreeNode& node,
                                 uint32_t& unnamed);
    static TreeNode* readRegistryKey(RegistryHive hive, RegistryKey parent, const String& name);
    static void deleteRegistryTree(RegistryHive hive, RegistryKey parent, const String& path);

private:
    String mCompany;
    String mProduct;
    String mSection;
    int32_t mUserScope;
    TreeNode* mTree = nullptr;
    int32_t mDefaultsResourceId;
    String mFallbackPath;
};
