#include "reply/glued.h"

#include <gtest/gtest.h>

#include "reply/reply_slots.h"

namespace {

struct GluedCase {
  const char* name;
  const char16_t* in;
  const char16_t* out;  // null: the same text object comes back
};

class GluedSentences : public ::testing::TestWithParam<GluedCase> {};

TEST_P(GluedSentences, SplitsOnlyRealJoins) {
  const GluedCase& c = GetParam();
  const QString in = QString::fromUtf16(c.in);
  const QString got = rich::gluedTextTransform(in);
  if (!c.out) {
    EXPECT_EQ(got.constData(), in.constData()) << qPrintable(got);
  } else {
    EXPECT_EQ(got, QString::fromUtf16(c.out));
  }
}

const GluedCase kGlued[] = {
    {"cyrillic", u"Это было давно.Потом пришла весна", u"Это было давно.\n\nПотом пришла весна"},
    {"latin needs two small letters", u"it was fine.Ok1 then", nullptr},
    {"latin", u"it was fine.Then rain", u"it was fine.\n\nThen rain"},
    {"short word", u"то есть т.е.Далее идёт", nullptr},
    {"capital word before", u"Смотри Москва.Далее", nullptr},
    {"word after a full stop", u"файл a.bcd.Далее", nullptr},
    {"mark run", u"неужели?!Да, именно", u"неужели?!\n\nДа, именно"},
    {"ellipsis", u"думаю…Может быть", u"думаю…\n\nМожет быть"},
    {"digit", u"всего 42.Дальше", u"всего 42.\n\nДальше"},
    {"paren", u"(см. выше).Дальше", u"(см. выше).\n\nДальше"},
    {"guillemet", u"«так».Дальше", u"«так».\n\nДальше"},
    {"backtick", u"флаг `-v`.Дальше", u"флаг `-v`.\n\nДальше"},
    {"bold", u"так и было.**Важно** знать", u"так и было.\n\n**Важно** знать"},
    {"three stars", u"так и было.***Важно", nullptr},
    {"inline code", u"пиши `done.Next` всегда", nullptr},
    {"web address", u"на https://site.com/path.Example сейчас", nullptr},
    {"link target", u"[тут](http://a/тест.Далее) да", nullptr},
    {"tag", u"<span title=\"конец.Начало\"> тут", nullptr},
    {"quote", u"> было так.Стало иначе", u"> было так.\n>\n> Стало иначе"},
    {"nested quote", u">> было так.Стало", u">> было так.\n>>\n>> Стало"},
    {"fenced", u"```\nбыло так.Стало\n```", nullptr},
    {"table", u"  | было так.Стало |", nullptr},
    {"indented", u"    было так.Стало", nullptr},
    {"tab", u"\tбыло так.Стало", nullptr},
    {"unbalanced fence", u"было так.Стало\n~~~\nещё раз.Снова", u"было так.\n\nСтало\n~~~\nещё раз.Снова"},
    {"any marker flips", u"```\nкод\n~~~\nбыло так.Стало", u"```\nкод\n~~~\nбыло так.\n\nСтало"},
    {"five characters", u"ааа.Б", nullptr},
    {"nothing to split", u"Просто текст. Без склеек.", nullptr},
    {"two joins", u"было раз.Было два.Было три", u"было раз.\n\nБыло два.\n\nБыло три"},
    {"astral letters", u"𝒶𝒷𝒸.Далее", u"𝒶𝒷𝒸.\n\nДалее"},
    {"two astral letters", u"x 𝒶𝒷.Далее", nullptr},
    {"lone surrogate", u"текст\xD800 слово.Далее", u"текст\xD800 слово.\n\nДалее"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GluedSentences, ::testing::ValuesIn(kGlued),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(GluedSentences, QuickTestAgreesWithTheSplit) {
  // The quick test may say yes where nothing splits, never no where something does.
  for (const GluedCase& c : kGlued) {
    const QString in = QString::fromUtf16(c.in);
    for (const QString& line : in.split(u'\n')) {
      if (rich::glued_detail::splitLine(line).constData() != line.constData()) {
        EXPECT_TRUE(rich::glued_detail::mayHaveGluedSentence(line)) << c.name;
      }
    }
  }
  EXPECT_FALSE(rich::glued_detail::mayHaveGluedSentence(QStringLiteral("конец.")));
}

QString gallery(const QStringList& urls) {
  QString body = QStringLiteral("```velmora-gallery\n{\"images\":[");
  for (qsizetype i = 0; i < urls.size(); ++i)
    body += (i ? QStringLiteral(",") : QString()) + QStringLiteral("{\"url\":\"%1\"}").arg(urls.at(i));
  return body + QStringLiteral("]}\n```");
}

TEST(PictureRuns, NoPicturesComesBackAsIs) {
  const QString text = QStringLiteral("# Заголовок\n\n[ссылка](http://a)\n```\ncode\n```");
  EXPECT_EQ(rich::groupWebImages(text).constData(), text.constData());
}

TEST(PictureRuns, RunsBecomeOneGallery) {
  EXPECT_EQ(rich::groupWebImages(QStringLiteral("Текст\n![a](https://x/1.png)\n\n![b](http://x/2.png \"title\")\nпосле")),
            QStringLiteral("Текст\n\n") + gallery({"https://x/1.png", "http://x/2.png"}) +
                QStringLiteral("\n\nпосле"));
  // Side by side on one line; the blank after the run stays after the fence.
  EXPECT_EQ(rich::groupWebImages(QStringLiteral("![a](https://x/1) ![b](https://x/2)  ![c](https://x/3)\n\nend")),
            gallery({"https://x/1", "https://x/2", "https://x/3"}) + QStringLiteral("\n\nend"));
  // A carriage return stays with its line.
  EXPECT_EQ(rich::groupWebImages(QStringLiteral("![a](https://x/1)\r\n![b](https://x/2)\r")),
            gallery({"https://x/1", "https://x/2"}));
}

TEST(PictureRuns, AtMostTwentyPictures) {
  QString text;
  QStringList urls;
  for (int i = 0; i < 25; ++i) {
    text += QStringLiteral("![p](https://x/%1.png)\n").arg(i);
    if (i < 20) urls << QStringLiteral("https://x/%1.png").arg(i);
  }
  EXPECT_EQ(rich::groupWebImages(text), gallery(urls) + QStringLiteral("\n"));
}

TEST(PictureRuns, WhatIsNotARun) {
  const QString lines[] = {
      QStringLiteral("![a](https://x/1)\nтекст"),
      QStringLiteral("![a](https://x/1)\n![b](https://x/2) подпись\n![c](ftp://x/3)"),
      QStringLiteral("![a](HTTPS://x/1)\n![b](https://x/2)"),
      QStringLiteral("```\n![a](https://x/1)\n~~~\n![b](https://x/2)\n```"),
  };
  for (const QString& text : lines) EXPECT_EQ(rich::groupWebImages(text), text);
  // The backtick fence closes on the next backtick line, even with words after it.
  EXPECT_EQ(rich::groupWebImages(QStringLiteral("```\n~~~\n``` x\n![a](https://x/1)\n![b](https://x/2)")),
            QStringLiteral("```\n~~~\n``` x\n\n") + gallery({"https://x/1", "https://x/2"}));
}

}  // namespace
