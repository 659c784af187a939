// The search of plug-in folders: links that lead back, deep trees and large
// trees end it in bounded time, and what it leaves out is said.

#include "library/PluginSearch.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace studio
{
namespace
{
void link (const juce::File& at, const char* to)
{
    at.getParentDirectory().createDirectory();
    ASSERT_EQ (::symlink (to, at.getFullPathName().toRawUTF8()), 0) << at.getFullPathName();
}

juce::StringArray below (const juce::File& root, std::initializer_list<const char*> names)
{
    juce::StringArray paths;

    for (auto* name : names)
        paths.add (root.getChildFile (name).getFullPathName());

    return paths;
}

TEST (PluginSearch, LinksLeadingBackAreFollowedOnce)
{
    // Three links to the folder itself, one to its parent and one to a
    // folder inside: each real folder is listed once, not 3^16 times.
    const auto root = test::home().getChildFile ("loop/.vst3");
    root.getChildFile ("Sub/Deep.vst3").createDirectory();
    test::writeBytes (root.getChildFile ("Top.vst3"), "a single-file plug-in");
    test::writeBytes (root.getChildFile ("notes.txt"), "not a plug-in");
    link (root.getChildFile ("a"), ".");
    link (root.getChildFile ("b"), ".");
    link (root.getChildFile ("c"), ".");
    link (root.getChildFile ("up"), "..");
    link (root.getChildFile ("x-again"), "Sub");

    const auto started = std::chrono::steady_clock::now();
    const auto overdue = [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds (20); };
    const auto search = searchVst3Folders ({ root.getFullPathName() }, overdue);

    EXPECT_FALSE (overdue());
    EXPECT_EQ (search.found, below (root, { "Sub/Deep.vst3", "Top.vst3" }));
    EXPECT_TRUE (search.leftOut.isEmpty()) << search.leftOut.joinIntoString ("; ").toStdString();

    // The same folder named twice, or not there at all, adds nothing.
    EXPECT_EQ (searchVst3Folders ({ root.getFullPathName(), root.getChildFile ("a").getFullPathName(),
                                    test::home().getChildFile ("none").getFullPathName() }, [] { return false; }).found,
               search.found);
}

TEST (PluginSearch, WhatTheLimitsLeaveOutIsSaid)
{
    const auto root = test::home().getChildFile ("limits");
    root.getChildFile ("a/A.vst3").createDirectory();
    root.getChildFile ("a/b/c/C.vst3").createDirectory();
    root.getChildFile ("p/P.vst3").createDirectory();
    root.getChildFile ("q/Q.vst3").createDirectory();
    const auto never = [] { return false; };

    PluginSearchLimits shallow;
    shallow.depth = 2;
    const auto deep = searchVst3Folders ({ root.getFullPathName() }, never, shallow);
    EXPECT_EQ (deep.found, below (root, { "a/A.vst3", "p/P.vst3", "q/Q.vst3" }));
    EXPECT_EQ (deep.leftOut, juce::StringArray (root.getChildFile ("a/b/c").getFullPathName() + " (more than 2 folders deep)"));

    PluginSearchLimits few;
    few.folders = 4; // the root, a, b and c
    const auto many = searchVst3Folders ({ root.getFullPathName() }, never, few);
    EXPECT_EQ (many.found, below (root, { "a/A.vst3", "a/b/c/C.vst3" }));
    EXPECT_EQ (many.leftOut, juce::StringArray (root.getChildFile ("p").getFullPathName()
                                                + " and what comes after it (a search looks at 4 folders at most)"));

    PluginSearchLimits fewNames;
    fewNames.entries = 3; // a, A.vst3 and b
    const auto names = searchVst3Folders ({ root.getFullPathName() }, never, fewNames);
    EXPECT_EQ (names.found, below (root, { "a/A.vst3" }));
    EXPECT_EQ (names.leftOut, juce::StringArray (root.getChildFile ("a/b").getFullPathName()
                                                 + " and what comes after it (a search looks at 3 names at most)"));

    EXPECT_EQ (leftOutNotice ({}), "");
    EXPECT_EQ (leftOutNotice (deep.leftOut), "A plugin folder was not searched: " + deep.leftOut[0] + ". Plugins there were not looked for.");
    EXPECT_EQ (leftOutNotice ({ "/x (did not answer)", "/y (could not be read)" }),
               "Some plugin folders were not searched: /x (did not answer), /y (could not be read). Plugins there were not looked for.");
}
}
}
