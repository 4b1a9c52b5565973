<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>场景</source>
        <translation>Scene</translation>
    </message>
    <message>
        <source>场景%1</source>
        <translation>Scene %1</translation>
    </message>
    <message>
        <source>新建场景</source>
        <translation>New scene</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>拍照完成</source>
        <translation>Photo taken</translation>
    </message>
    <message>
        <source>录制完成</source>
        <translation>Recording finished</translation>
    </message>
    <message>
        <source>点击</source>
        <translation>Click</translation>
    </message>
    <message>
        <source>%1，请%2查看</source>
        <translation>%1, %2 to view</translation>
    </message>
    <message>
        <source>自动(跟随摄像头)</source>
        <translation>Auto (follow camera)</translation>
    </message>
    <message>
        <source>虚拟摄像头错误</source>
        <translation>Virtual camera error</translation>
    </message>
    <message>
        <source>虚拟摄像头修复失败</source>
        <translation>Virtual camera repair failed</translation>
    </message>
    <message>
        <source>详细诊断:</source>
        <translation>Details:</translation>
    </message>
    <message>
        <source>摄像头未连接，请先连接摄像头再重置。</source>
        <translation>The camera is not connected. Connect it before resetting.</translation>
    </message>
</context>
<context>
    <name>VirtualCameraOutput</name>
    <message>
        <source>创建 Softcam 虚拟摄像头失败</source>
        <translation>Failed to create the Softcam virtual camera</translation>
    </message>
</context>
</TS>
