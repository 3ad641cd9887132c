#pragma once

// The Russian words the client decides on that come from outside: the
// markers sent in place of a message's text, words of the server's answers
// and of the models' replies, and of content such as recipes and places.
// Code compares outside text with these alone (tools/lint.py refuses a
// Cyrillic literal compared anywhere else); the words the user reads are
// made from values where they are shown.
//
//   if (text == serverwords::kFilesMarker) text.clear();

#include <QStringView>
#include <array>
#include <utility>

namespace serverwords {

// The text sent with a message of files alone, and with a voice message.
inline constexpr QStringView kFilesMarker = u"Посмотри вложения.";
inline constexpr QStringView kVoiceMarker = u"Голосовое сообщение.";

// A terminal start refused because the machine is away (409 detail).
inline constexpr QStringView kMachineAway = u"не в сети";
// A command step's summary may begin with lines naming its folder.
inline constexpr QStringView kFolderLine = u"# папка:";
// A live step's verb with its machine after «с» («Копирую с @»), which
// takes the name in the genitive.
inline constexpr QStringView kFromDevice = u" с @";
// What the assistant's wake payloads wrap their data in.
inline constexpr QStringView kWakeData = u"<<<ДАННЫЕ id=";
inline constexpr QStringView kWakeNote = u"[Служебное:";
// An action's summary that offers its whole text.
inline constexpr QStringView kShowWhole = u"«Показать полностью»";
// A skill's warning about scripts.
inline constexpr QStringView kScripts = u"скрипт";
// A model or gateway title that already says where it runs.
inline constexpr QStringView kServer = u"сервер";
// A task's summary titled as the server titles it by default.
inline constexpr QStringView kDefaultSummaryTitle = u"Итог задачи";
// Release notes that only name the build: "сборка 2176".
inline constexpr QStringView kBuildNotes = u"сборка ";
// Names of usage limit windows, lower case, and such a name followed by
// what it limits ("неделя (mini)").
inline constexpr QStringView kFiveHours = u"5 часов";
inline constexpr QStringView kFiveHoursLead = u"5 час";
inline constexpr QStringView kWeek = u"неделя";
inline constexpr QStringView kMonth = u"месяц";

// Units of a recipe's ingredients as models write them, lower case, each
// with the unit it is; the four units a quantity is scaled between.
inline constexpr QStringView kGram = u"г";
inline constexpr QStringView kKilogram = u"кг";
inline constexpr QStringView kMillilitre = u"мл";
inline constexpr QStringView kLitre = u"л";
inline constexpr std::array<std::pair<QStringView, QStringView>, 15> kUnitSpellings{{
    {u"г", u"г"},       {u"гр", u"г"},    {u"грамм", u"г"},     {u"грамма", u"г"},
    {u"граммов", u"г"}, {u"g", u"г"},     {u"кг", u"кг"},       {u"килограмм", u"кг"},
    {u"kg", u"кг"},     {u"мл", u"мл"},   {u"миллилитр", u"мл"}, {u"ml", u"мл"},
    {u"л", u"л"},       {u"литр", u"л"},  {u"l", u"л"},
}};

// A place's price that already says "from" or "per night", lower case.
inline constexpr QStringView kPriceFrom = u"от ";
inline constexpr QStringView kPerNight = u"ноч";

// Words of a domain's name that say nothing of its categories.
inline constexpr std::array<QStringView, 2> kLinkWords{u"для", u"без"};

// A table cell that stands for no value.
inline constexpr std::array<QStringView, 7> kNoValueCells{u"—", u"–", u"-", u"−", u"н/д", u"n/a", u"N/A"};

// Labels of a phone provider's access sheet, lower case, by what they give;
// a label holds one of the words.
inline constexpr std::array<QStringView, 2> kPhonePassword{u"парол", u"password"};
inline constexpr std::array<QStringView, 2> kPhoneAuth{u"авториз", u"auth"};
inline constexpr std::array<QStringView, 3> kPhoneDomain{u"домен", u"domain", u"сервер"};
inline constexpr QStringView kPhoneNumber = u"номер";
inline constexpr std::array<QStringView, 4> kPhoneCaller{u"вид", u"клиент", u"исход", u"caller"};
inline constexpr std::array<QStringView, 4> kPhoneLogin{u"логин", u"login", u"внутренн", u"extension"};

}  // namespace serverwords
