#include "TestInput.h"

#include "support/ModalHelper.h"
#include "widgets/InputSceneNameDialog.h"

#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *name;
    QString typed;
    test::NameAnswer answer;
    bool accept;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class SceneName : public ::testing::TestWithParam<NameCase> {};

// OK reports exactly what is in the field, an empty or padded text included; Cancel reports
// nothing. Both only hide the dialog. Return and Enter in the field are OK (Cancel comes first in
// the row and must not take them), Escape is Cancel.
TEST_P(SceneName, OkEmitsTheTypedTextCancelEmitsNothing)
{
    const NameCase &c = GetParam();
    InputSceneNameDialog dialog;
    dialog.setSceneName("旧名称");
    QSignalSpy named(&dialog, &InputSceneNameDialog::sig_sceneName);
    test::enterSceneName(c.typed, c.answer);
    dialog.exec();
    EXPECT_FALSE(dialog.isVisible());
    if (c.accept) {
        ASSERT_EQ(named.count(), 1);
        EXPECT_EQ(named.at(0).at(0).toString(), c.typed);
    } else {
        EXPECT_EQ(named.count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SceneName,
                         ::testing::Values(NameCase{"Chinese", "会议室", test::NameAnswer::OkButton, true},
                                           NameCase{"Empty", "", test::NameAnswer::OkButton, true},
                                           NameCase{"Padded", "  scene 2 ", test::NameAnswer::OkButton, true},
                                           NameCase{"Cancelled", "场景9", test::NameAnswer::CancelButton, false},
                                           NameCase{"ReturnKey", "会议室", test::NameAnswer::ReturnKey, true},
                                           NameCase{"EnterKey", "scene 3", test::NameAnswer::EnterKey, true},
                                           NameCase{"EscapeKey", "场景9", test::NameAnswer::EscapeKey, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
