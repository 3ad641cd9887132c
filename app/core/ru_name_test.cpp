#include "core/ru_name.h"

#include <gtest/gtest.h>

TEST(RuGenitive, DeclinesOneWordCyrillicNames) {
  struct Case {
    const char* name;
    const char* genitive;
  };
  for (const Case& c : {Case{"Помощник", "Помощника"}, Case{"Алиса", "Алисы"}, Case{"Ольга", "Ольги"},
                        Case{"Маша", "Маши"}, Case{"Мария", "Марии"}, Case{"Андрей", "Андрея"},
                        Case{"Игорь", "Игоря"}, Case{"ДЖАРВИС", "ДЖАРВИСА"}, Case{"Анна-Мария", "Анна-Марии"},
                        // Undeclined endings, other letters and several words stay.
                        Case{"Бюро", "Бюро"}, Case{"Сократу", "Сократу"}, Case{"ИИ", "ИИ"},
                        Case{"Jarvis", "Jarvis"}, Case{"Мой помощник", "Мой помощник"}, Case{"Бот7", "Бот7"},
                        Case{"", ""}}) {
    EXPECT_EQ(ruGenitive(QString::fromUtf8(c.name)), QString::fromUtf8(c.genitive)) << c.name;
  }
}
