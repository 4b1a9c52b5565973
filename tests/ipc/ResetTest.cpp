#include "IpcFixture.h"

#include "support/MessageCapture.h"
#include "support/ModalHelper.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace ipctest;
using platform::sim::Op;

namespace {

class ResetTest : public IpcFixture {
protected:
    int probeCalls() const
    {
        return m_rig->callCount(Op::VpaGetRange) + m_rig->callCount(Op::CcGetRange) + m_rig->callCount(Op::VpaGet)
               + m_rig->callCount(Op::CcGet) + m_rig->callCount(Op::KsProperty);
    }
};

} // namespace

TEST_F(ResetTest, WithoutACameraTheButtonOnlySaysSo)
{
    start();
    a().get(A::m_cameraReady) = false;
    const SceneData before = currentScene();
    test::MessageCapture capture(true);
    const int callsBefore = probeCalls();
    QString shown;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { shown = box->text(); });
    a().get(A::m_resetCameraButton)->click();
    EXPECT_EQ(shown, QStringLiteral("摄像头未连接，请先连接摄像头再重置。"));
    EXPECT_EQ(capture.count(QStringLiteral("[CAM-DIAG] ResetBtn: 摄像头未连接, 拒绝重置")), 1);
    EXPECT_EQ(probeCalls(), callsBefore) << "the camera was probed";
    EXPECT_EQ(currentScene().name, before.name);
    EXPECT_EQ(currentScene().uvcXuData.size(), before.uvcXuData.size());
}
