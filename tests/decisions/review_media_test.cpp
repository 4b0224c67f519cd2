#include "decisions/review_media.hpp"

#include <gtest/gtest.h>

namespace qm::review_media {
namespace {

TEST(ReviewMedia, FindsMarkdownAndTagReferences) {
  const auto refs = find_references(
      "![a](clip.mp4) ![[memo.m4a|Morning]] ![x]( <my file.mov> ) ![bad] (x.mp4)\n"
      "<VIDEO SRC='a.MOV'></VIDEO><video data-src=\"b.mp4\"><videos src=\"c.mp4\"><audio src=d.mp3>"
      "<video controls><source type=\"video/mp4\" src=\"e.mp4\"></video>");
  std::vector<std::string> texts;
  for (const auto& r : refs) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"clip.mp4", "memo.m4a", "my file.mov", "a.MOV", "e.mp4"}));
}

TEST(ReviewMedia, LocalReferencesAndTypes) {
  for (const std::string_view refused : {"", "//cdn/x.mp4", "#x", "https://x/y.mp4", "C:\\a.mp4", "c:a.mp4"})
    EXPECT_FALSE(is_local_reference(refused)) << refused;
  EXPECT_TRUE(is_local_reference("media/clip.mp4"));
  EXPECT_TRUE(is_local_reference("1a:b.mp4"));
  EXPECT_EQ(media_type("clip.MP4?t=1#x"), "video/mp4");
  EXPECT_EQ(media_type("dir.mp4/voice.m4a"), "audio/mp4");
  EXPECT_FALSE(media_type("clip.webm"));
  EXPECT_FALSE(media_type("clip"));
  EXPECT_EQ(poster_candidates("v/talk-Chat.mp4"),
            (std::vector<std::string>{"v/talk-Chat.jpg", "v/talk-Chat.jpeg", "v/talk-Chat.png", "v/talk.jpg",
                                      "v/talk.jpeg", "v/talk.png"}));
  EXPECT_EQ(percent_decode("my%20clip%zz%4"), "my clip%zz%4");
  EXPECT_EQ(percent_decode("%ff"), "\xEF\xBF\xBD");
}

TEST(ReviewMedia, PathsImagesAndPlayableReferences) {
  EXPECT_EQ(relative_parts("./media//clip.mp4"), (std::vector<std::string>{"media", "clip.mp4"}));
  for (const std::string_view refused : {"/etc/x.mp4", "~/x.mp4", "a\\b.mp4", "c:x.mp4", "../x.mp4", "a/../b.mp4", "./", ""})
    EXPECT_FALSE(relative_parts(refused)) << refused;
  EXPECT_EQ(image_reference("file:///my%20talk.PNG"), (ImageReference{"my talk.PNG", "image/png"}));
  EXPECT_EQ(image_reference("file://a.jpeg"), (ImageReference{"a.jpeg", "image/jpeg"}));
  EXPECT_FALSE(image_reference("talk.bmp"));
  EXPECT_EQ(media_token(7, "my clip+1.mp4"), "7-my_clip_1.mp4");
  EXPECT_EQ(playable_references("![](clip.mp4) ![](clip.mp4) ![](my%20clip.mp4) ![](https://x/y.mp4) ![](a.png) "
                                "![](%2F%2Fx.mp4)"),
            (std::vector<PlayableReference>{{"clip.mp4", "clip.mp4", "video/mp4"},
                                            {"my%20clip.mp4", "my clip.mp4", "video/mp4"}}));
}

}  // namespace
}  // namespace qm::review_media
