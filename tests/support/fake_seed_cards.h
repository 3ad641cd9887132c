#pragma once

// The demo chat of code and cards: a titled Python fence, a diff, 40 lines
// of JSON without a language, DOT and Mermaid diagrams, three events and a
// company dossier.

#include <chrono>
#include <string>

#include "fake_chats.h"
#include "fake_files.h"
#include "fake_limits.h"

namespace vtest {

struct DemoCardsChat {
  static constexpr const char* id = "c-cards";
  static constexpr const char* title = "Код и карточки";
};

// Live GitHub statuses (the scripts of seedDemoStatuses) in a block and in prose.
struct DemoStatusesChat {
  static constexpr const char* id = "c-statuses";
  static constexpr const char* title = "Статусы и визитки";
};
std::string demoStatusesReply();
// The pictures of that reply's gallery: seven, so its mosaic shows "+3".
inline constexpr const char* kDemoTripPhotos[] = {
    "https://picsum.photos/seed/bund-night/600/400",  "https://picsum.photos/seed/yuyuan/600/400",
    "https://picsum.photos/seed/pudong/600/400",      "https://picsum.photos/seed/nanjing-road/600/400",
    "https://picsum.photos/seed/tianzifang/600/400",  "https://picsum.photos/seed/jingan/600/400",
    "https://picsum.photos/seed/huangpu-ferry/600/400",
};
void seedDemoStatusChat(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Recipes, slides, revisions, podcasts and videos in replies.
struct DemoMediaCardsChat {
  static constexpr const char* id = "c-media-cards";
  static constexpr const char* title = "Рецепты и медиа";
};
std::string demoRevisionsReply();
// A YouTube talk with eight chapters and a Bilibili video with its thumbnail.
std::string demoVideosReply();
// Adds a question and its finished reply (with `attachments`) to the end of a seeded chat.
void appendDemoTurn(FakeChats& chats, const std::string& id, const std::string& question, const std::string& answer,
                    const std::string& askedAt, const std::string& answeredAt, FakeJson attachments = FakeJson::array());
// The podcast's turn of «Рецепты и медиа»: each line spoken by espeak-ng into
// one WAV attachment (line starts from the spoken lengths); without espeak-ng
// the reply carries no audio.
void seedDemoMediaPodcast(FakeChats& chats, FakeLimits& limits,
                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The slide deck's turn of «Рецепты и медиа», and the pictures and file it
// names in the work folder.
std::string demoSlidesReply();
// The deck's one web picture, served by the picture proxy as seen in the chat.
inline constexpr const char* kDemoSlidesTeamPhoto = "https://picsum.photos/seed/zerno-team/800/600";
void seedDemoMediaSlides(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void putDemoSlidePictures(FakeFileArea& files);
// The videos' turn of «Рецепты и медиа».
void seedDemoMediaVideos(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemoMediaCards(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

std::string demoCardsReply(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void seedDemoCards(FakeChats& chats, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vtest
