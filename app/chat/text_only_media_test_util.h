#pragma once

#include "media/media_hooks.h"

// A media composer that stays in text mode, for chat screens under test that
// do not look at media: the composer never mirrors into it and sends every
// message as text.
class TextOnlyMedia : public ChatMediaHooks {
 public:
  // Keeps no spaces of its own: every binding starts from the composer.
  void bind(SendingFace, const QString& draftKey, const QString& initialText,
            const Json& initialFiles) override {
    _key = draftKey;
    _draft = initialText;
    _files = initialFiles;
    ++_revision;
  }
  void unbind(SendingFace) override { hooks = {}; }
  std::optional<QString> boundKey() const override { return _key; }
  bool active() const override { return false; }
  quint64 revision() const override { return _revision; }
  QString draft() const override { return _draft; }
  Json files() const override { return _files; }
  void capture(const QString& text, const Json& attachments) override {
    _draft = text;
    _files = attachments;
  }
  void applyDeferred() override {}
  std::optional<QString> blocked(bool, bool, bool) const override { return std::nullopt; }
  void rekey(SendingFace, const QString& from, const QString& chatId) override {
    if (_key == from) _key = chatId;
  }

 private:
  std::optional<QString> _key;
  quint64 _revision = 0;
  QString _draft;
  Json _files = Json::array();
};
