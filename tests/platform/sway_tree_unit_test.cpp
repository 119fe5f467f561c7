// The focused window in the tree sway answers GET_TREE with: tiled or
// floating, however deep; the whole layout when only a workspace has the
// focus.
#include "platform/sway_ipc.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

QJsonObject tree(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

TEST(SwayTree, FindsTheFocusedWindowsRectangle)
{
    const struct {
        const char* what;
        const char* json;
        std::optional<QRect> rect;
    } cases[] = {
        {"a tiled window beside an unfocused one",
            R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
            "nodes": [{"type": "output", "nodes": [{"type": "workspace", "nodes": [
              {"type": "con", "focused": false, "rect": {"x": 0, "y": 0, "width": 960, "height": 1080}},
              {"type": "con", "focused": true, "rect": {"x": 960, "y": 0, "width": 960, "height": 1080}}]}]}]})",
            QRect(960, 0, 960, 1080)},
        {"a floating window", R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
            "nodes": [{"type": "workspace", "nodes": [], "floating_nodes": [
              {"type": "floating_con", "focused": true, "rect": {"x": 100, "y": 50, "width": 300, "height": 200}}]}]})",
            QRect(100, 50, 300, 200)},
        {"a window in a split on the second output",
            R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 3840, "height": 1080},
            "nodes": [{"type": "output", "nodes": []}, {"type": "output", "nodes": [{"type": "workspace", "nodes": [
              {"type": "con", "layout": "splitv", "rect": {"x": 1920, "y": 0, "width": 1920, "height": 1080}, "nodes": [
                {"type": "con", "focused": true, "rect": {"x": 1920, "y": 540, "width": 1920, "height": 540}}]}]}]}]})",
            QRect(1920, 540, 1920, 540)},
        {"an empty workspace", R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 2560, "height": 1440},
            "nodes": [{"type": "output", "nodes": [{"type": "workspace", "focused": true,
              "rect": {"x": 1280, "y": 0, "width": 1280, "height": 1440}}]}]})",
            QRect(0, 0, 2560, 1440)},
        {"nothing focused",
            R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "nodes": []})",
            std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SwayIpc::focusedRect(tree(c.json)), c.rect);
    }
}

// The windows shown, top-most first: floating ones (the last drawn first)
// over tiled ones; hidden workspaces and containers without a program left
// out.
TEST(SwayTree, ListsTheWindowsShownTopMostFirst)
{
    const QJsonObject shown =
        tree(R"({"type": "root", "rect": {"x": 0, "y": 0, "width": 3840, "height": 1080},
        "nodes": [{"type": "output", "nodes": [
          {"type": "workspace", "visible": true, "nodes": [
            {"type": "con", "layout": "splith", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "nodes": [
              {"type": "con", "pid": 10, "visible": true, "rect": {"x": 0, "y": 0, "width": 960, "height": 1080}},
              {"type": "con", "pid": 11, "visible": true, "rect": {"x": 960, "y": 0, "width": 960, "height": 1080}}]}],
            "floating_nodes": [
              {"type": "floating_con", "pid": 12, "visible": true, "rect": {"x": 100, "y": 100, "width": 300, "height": 200}},
              {"type": "floating_con", "pid": 13, "visible": true, "rect": {"x": 200, "y": 150, "width": 300, "height": 200}}]},
          {"type": "workspace", "visible": false, "nodes": [
            {"type": "con", "pid": 14, "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}}]}]}]})");
    EXPECT_EQ(SwayIpc::shownWindowRects(shown),
        (QList<QRect>{QRect(200, 150, 300, 200), QRect(100, 100, 300, 200), QRect(0, 0, 960, 1080),
            QRect(960, 0, 960, 1080)}));
}

}  // namespace
