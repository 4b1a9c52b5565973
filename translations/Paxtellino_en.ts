<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BeautifyWidget</name>
    <message>
        <source>滤镜</source>
        <translation>Filters</translation>
    </message>
    <message>
        <source>美颜</source>
        <translation>Beauty</translation>
    </message>
    <message>
        <source>绿幕</source>
        <translation>Green screen</translation>
    </message>
    <message>
        <source>背景虚化</source>
        <translation>Background blur</translation>
    </message>
    <message>
        <source>背景替换</source>
        <translation>Background replacement</translation>
    </message>
    <message>
        <source>模式选择</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>流畅</source>
        <translation>Smooth</translation>
    </message>
    <message>
        <source>标准</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>极致</source>
        <translation>Ultimate</translation>
    </message>
    <message>
        <source>低端机/笔记本: 处理上限 720p, 单尺度磨皮</source>
        <translation>Low-end PCs and laptops: up to 720p, single-scale smoothing</translation>
    </message>
    <message>
        <source>主流台式机: 处理上限 1080p, Guided Filter 磨皮</source>
        <translation>Mainstream desktops: up to 1080p, guided-filter smoothing</translation>
    </message>
    <message>
        <source>高性能机器专用: 全分辨率, Guided Filter 多尺度</source>
        <translation>High-performance machines: full resolution, multi-scale guided filter</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>预设滤镜</source>
        <translation>Preset filters</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
    <message>
        <source>暖色</source>
        <translation>Warm</translation>
    </message>
    <message>
        <source>冷色</source>
        <translation>Cool</translation>
    </message>
    <message>
        <source>黑白</source>
        <translation>Black and white</translation>
    </message>
    <message>
        <source>复古</source>
        <translation>Vintage</translation>
    </message>
    <message>
        <source>电影</source>
        <translation>Film</translation>
    </message>
    <message>
        <source>鲜艳</source>
        <translation>Vivid</translation>
    </message>
    <message>
        <source>褪色</source>
        <translation>Faded</translation>
    </message>
    <message>
        <source>戏剧</source>
        <translation>Drama</translation>
    </message>
    <message>
        <source>LUT滤镜包(Rec.709/sRGB)</source>
        <translation>LUT pack (Rec.709/sRGB)</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>加载LUT</source>
        <translation>Load LUT</translation>
    </message>
    <message>
        <source>强度</source>
        <translation>Strength</translation>
    </message>
    <message>
        <source>磨皮</source>
        <translation>Smoothing</translation>
    </message>
    <message>
        <source>美白</source>
        <translation>Whitening</translation>
    </message>
    <message>
        <source>瘦脸</source>
        <translation>Slim face</translation>
    </message>
    <message>
        <source>大眼</source>
        <translation>Big eyes</translation>
    </message>
    <message>
        <source>祛痘</source>
        <translation>Blemish removal</translation>
    </message>
    <message>
        <source>去黑眼圈</source>
        <translation>Dark circles</translation>
    </message>
    <message>
        <source>牙齿美白</source>
        <translation>Teeth whitening</translation>
    </message>
    <message>
        <source>眼睛增亮</source>
        <translation>Eye brightening</translation>
    </message>
    <message>
        <source>口红</source>
        <translation>Lipstick</translation>
    </message>
    <message>
        <source>腮红</source>
        <translation>Blusher</translation>
    </message>
    <message>
        <source>预设绿幕</source>
        <translation>Key colour</translation>
    </message>
    <message>
        <source>绿</source>
        <translation>Green</translation>
    </message>
    <message>
        <source>蓝</source>
        <translation>Blue</translation>
    </message>
    <message>
        <source>红</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>黄</source>
        <translation>Yellow</translation>
    </message>
    <message>
        <source>品红</source>
        <translation>Magenta</translation>
    </message>
    <message>
        <source>深绿</source>
        <translation>Dark green</translation>
    </message>
    <message>
        <source>色相容差</source>
        <translation>Hue tolerance</translation>
    </message>
    <message>
        <source>溢出抑制</source>
        <translation>Spill suppression</translation>
    </message>
    <message>
        <source>羽化半径</source>
        <translation>Feather radius</translation>
    </message>
    <message>
        <source>替换背景</source>
        <translation>Replace background</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Choose image</translation>
    </message>
    <message>
        <source>选择背景图片</source>
        <translation>Select Image</translation>
    </message>
    <message>
        <source>图片 (*.png *.jpg *.jpeg *.bmp)</source>
        <translation>Images (*.png *.jpg *.jpeg *.bmp)</translation>
    </message>
    <message>
        <source>选择 LUT 文件</source>
        <translation>Select LUT</translation>
    </message>
    <message>
        <source>LUT 文件 (*.cube)</source>
        <translation>LUT (*.cube)</translation>
    </message>
    <message>
        <source>虚化程度</source>
        <translation>Blur strength</translation>
    </message>
    <message>
        <source>图片路径</source>
        <translation>Image path</translation>
    </message>
    <message>
        <source>选择口红颜色</source>
        <translation>Choose lipstick colour</translation>
    </message>
    <message>
        <source>选择腮红颜色</source>
        <translation>Choose blusher colour</translation>
    </message>
</context>
<context>
    <name>CompletionToastWidget</name>
    <message>
        <source>录制完成</source>
        <translation>Recording finished</translation>
    </message>
    <message>
        <source>拍照完成</source>
        <translation>Photo taken</translation>
    </message>
    <message>
        <source>点击</source>
        <translation>click</translation>
    </message>
    <message>
        <source>%1，请%2查看</source>
        <translation>%1, %2 to view</translation>
    </message>
</context>
<context>
    <name>CustomAdjustCameraCard</name>
    <message>
        <source>默认:</source>
        <translation>Default:</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
</context>
<context>
    <name>InputSceneNameDialog</name>
    <message>
        <source>请输入场景名称:</source>
        <translation>Scene name:</translation>
    </message>
    <message>
        <source>场景1</source>
        <translation>Scene 1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save configuration</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>设备列表</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>场景列表</source>
        <translation>Scenes</translation>
    </message>
    <message>
        <source>场景</source>
        <translation>Scene</translation>
    </message>
    <message>
        <source>新建场景</source>
        <translation>New scene</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Photo</translation>
    </message>
    <message>
        <source>休眠</source>
        <translation>Sleep</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>保存路径</source>
        <translation>Save folder</translation>
    </message>
    <message>
        <source>美化</source>
        <translation>Effects</translation>
    </message>
    <message>
        <source>虚拟摄像头</source>
        <translation>Virtual camera</translation>
    </message>
    <message>
        <source>保存场景</source>
        <translation>Save scene</translation>
    </message>
    <message>
        <source>重置相机</source>
        <translation>Reset camera</translation>
    </message>
    <message>
        <source>效果</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>云台</source>
        <translation>PTZ</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>默认位</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>1号位</source>
        <translation>Position 1</translation>
    </message>
    <message>
        <source>2号位</source>
        <translation>Position 2</translation>
    </message>
    <message>
        <source>3号位</source>
        <translation>Position 3</translation>
    </message>
    <message>
        <source>重置此位置</source>
        <translation>Reset position</translation>
    </message>
    <message>
        <source>远</source>
        <translation>Far</translation>
    </message>
    <message>
        <source>中</source>
        <translation>Mid</translation>
    </message>
    <message>
        <source>近</source>
        <translation>Near</translation>
    </message>
    <message>
        <source>视野:</source>
        <translation>Zoom:</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>预览画面</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>抗闪烁:</source>
        <translation>Anti-flicker:</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>50Hz</source>
        <translation>50Hz</translation>
    </message>
    <message>
        <source>60Hz</source>
        <translation>60Hz</translation>
    </message>
    <message>
        <source>画面调节:</source>
        <translation>Image:</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>对比度</source>
        <translation>Contrast</translation>
    </message>
    <message>
        <source>锐度</source>
        <translation>Sharpness</translation>
    </message>
    <message>
        <source>饱和度</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>伽马值</source>
        <translation>Gamma</translation>
    </message>
    <message>
        <source>自动白平衡:</source>
        <translation>Auto white balance:</translation>
    </message>
    <message>
        <source>白平衡</source>
        <translation>White balance</translation>
    </message>
    <message>
        <source>色温</source>
        <translation>Colour temp.</translation>
    </message>
    <message>
        <source>红色调节</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>蓝色调节</source>
        <translation>Blue</translation>
    </message>
    <message>
        <source>自动曝光:</source>
        <translation>Auto exposure:</translation>
    </message>
    <message>
        <source>曝光</source>
        <translation>Exposure</translation>
    </message>
    <message>
        <source>快门</source>
        <translation>Shutter</translation>
    </message>
    <message>
        <source>Gain</source>
        <translation>Gain</translation>
    </message>
    <message>
        <source>ISO</source>
        <translation>ISO</translation>
    </message>
    <message>
        <source>背光补偿</source>
        <translation>Backlight</translation>
    </message>
    <message>
        <source>暗角校正</source>
        <translation>Vignetting</translation>
    </message>
    <message>
        <source>自动色调:</source>
        <translation>Auto hue:</translation>
    </message>
    <message>
        <source>色调</source>
        <translation>Hue</translation>
    </message>
    <message>
        <source>自动对焦:</source>
        <translation>Auto focus:</translation>
    </message>
    <message>
        <source>对焦</source>
        <translation>Focus</translation>
    </message>
    <message>
        <source>导出配置</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导入配置</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>语言:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>录制格式:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>音频设备:</source>
        <translation>Audio input:</translation>
    </message>
    <message>
        <source>设备音量:</source>
        <translation>Volume:</translation>
    </message>
    <message>
        <source>虚拟摄像头:</source>
        <translation>Virtual camera:</translation>
    </message>
    <message>
        <source>修复</source>
        <translation>Repair</translation>
    </message>
    <message>
        <source>格式选择</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>向左旋转90度</source>
        <translation>Rotate 90° left</translation>
    </message>
    <message>
        <source>向右旋转90度</source>
        <translation>Rotate 90° right</translation>
    </message>
    <message>
        <source>水平翻转</source>
        <translation>Mirror horizontally</translation>
    </message>
    <message>
        <source>垂直翻转</source>
        <translation>Flip vertically</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>设备未唤醒！</source>
        <translation>The device is not awake!</translation>
    </message>
    <message>
        <source>当前无可用画面，请稍后再试。</source>
        <translation>No picture yet. Please try again shortly.</translation>
    </message>
    <message>
        <source>录制失败：%1</source>
        <translation>Recording failed: %1</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <translation>Could not save: %1</translation>
    </message>
    <message>
        <source>录制文件未生成：没有画面送达录制器。</source>
        <translation>No recording file was made: no picture reached the recorder.</translation>
    </message>
    <message>
        <source>出错前录下的部分已保留。</source>
        <translation>The part recorded before the fault was kept.</translation>
    </message>
    <message>
        <source>出错前录下的部分已保留：%1</source>
        <translation>The part recorded before the fault was kept: %1</translation>
    </message>
    <message>
        <source>磁盘空间不足。</source>
        <translation>The disk is full.</translation>
    </message>
    <message>
        <source>磁盘配额已用完。</source>
        <translation>The disk quota is used up.</translation>
    </message>
    <message>
        <source>%1 不是普通文件。</source>
        <translation>%1 is not a regular file.</translation>
    </message>
    <message>
        <source>%1 过大，超过 %2 MB。</source>
        <translation>%1 is too large: over %2 MB.</translation>
    </message>
    <message>
        <source>%1 无法读取：%2</source>
        <translation>%1 cannot be read: %2</translation>
    </message>
    <message>
        <source>%1 已损坏：不是完整的 JSON 文本。</source>
        <translation>%1 is damaged: it is not complete JSON text.</translation>
    </message>
    <message>
        <source>%1 已损坏：内容不是 JSON 对象。</source>
        <translation>%1 is damaged: its content is not a JSON object.</translation>
    </message>
    <message>
        <source>%1 无法写入：%2</source>
        <translation>%1 cannot be written: %2</translation>
    </message>
    <message>
        <source>场景位置无效。</source>
        <translation>The scene's slot is not valid.</translation>
    </message>
    <message>
        <source>场景文件无法读取，已原样保留。</source>
        <translation>The scenes file could not be read and was left as it was.</translation>
    </message>
    <message>
        <source>修复或移走该文件并重新启动程序后，才能再保存场景。</source>
        <translation>Scenes can be saved again once the file is mended or moved away and the program restarted.</translation>
    </message>
    <message>
        <source>场景“%1”无法保存，未新建。</source>
        <translation>The scene “%1” could not be saved and was not created.</translation>
    </message>
    <message>
        <source>录制文件无法写入：%1</source>
        <translation>The recording file could not be written: %1</translation>
    </message>
    <message>
        <source>视频编码失败：%1</source>
        <translation>Video encoding failed: %1</translation>
    </message>
    <message>
        <source>音频编码失败：%1</source>
        <translation>Sound encoding failed: %1</translation>
    </message>
    <message>
        <source>画面无法转换为视频格式。</source>
        <translation>A picture could not be converted for the video.</translation>
    </message>
    <message>
        <source>无法创建录制文件 %1：%2</source>
        <translation>The recording file %1 could not be created: %2</translation>
    </message>
    <message>
        <source>缺少 H.264 或 AAC 编码器。</source>
        <translation>The H.264 or AAC encoder is missing.</translation>
    </message>
    <message>
        <source>不支持的容器格式：%1</source>
        <translation>The container format %1 is not supported.</translation>
    </message>
    <message>
        <source>内存不足。</source>
        <translation>Out of memory.</translation>
    </message>
    <message>
        <source>照片无法写入：%1</source>
        <translation>The photo could not be written: %1</translation>
    </message>
    <message>
        <source>无法创建照片文件：%1</source>
        <translation>The photo file could not be created: %1</translation>
    </message>
    <message>
        <source>照片无法编码：%1</source>
        <translation>The photo could not be encoded: %1</translation>
    </message>
    <message>
        <source>虚拟摄像头错误</source>
        <translation>Virtual camera error</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

常见原因:
  1) softcam 过滤器未成功注册(被安全软件或系统策略拦截)
  2) 32 位/64 位宿主不匹配
  3) 驱动被其它应用占用

可在: 设置 -&gt; 修复虚拟摄像头 中尝试重新注册。</source>
        <translation>The virtual camera could not start: %1

Common causes:
  1) the softcam filter is not registered (blocked by security software or system policy)
  2) 32-bit/64-bit host mismatch
  3) the driver is in use by another application

Try registering it again under Settings -&gt; Repair virtual camera.</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成, 已重新注册。</source>
        <translation>The virtual camera has been repaired and registered again.</translation>
    </message>
    <message>
        <source>注册命令返回成功, 但枚举设备时仍然找不到 Softcam。
可能原因:
1) 系统策略拦截了未签名驱动(HVCI / Smart App Control)
2) 安全软件拦截了 COM 注册
3) 32 位与 64 位架构不匹配</source>
        <translation>The registration command succeeded, but Softcam is still not listed among the devices.
Possible causes:
1) system policy blocks unsigned drivers (HVCI / Smart App Control)
2) security software blocked the COM registration
3) 32-bit and 64-bit architectures do not match</translation>
    </message>
    <message>
        <source>注册命令执行失败, 可能原因:
1) 用户拒绝了 UAC 提权请求
2) 安全软件/杀毒软件拦截了 regsvr32
3) 本地 softcam.dll 文件缺失或损坏</source>
        <translation>The registration command failed. Possible causes:
1) the UAC elevation request was refused
2) security or antivirus software blocked regsvr32
3) the local softcam.dll is missing or damaged</translation>
    </message>
    <message>
        <source>详细诊断:</source>
        <translation>Details:</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

常见原因:
  1) v4l2loopback 模块未加载
  2) 回环设备正被其它程序写入

可在: 设置 -&gt; 修复虚拟摄像头 中加载模块。</source>
        <translation>Could not start the virtual camera: %1

Common causes:
  1) the v4l2loopback module is not loaded
  2) another program is writing to the loopback device

You can load the module in Settings -&gt; Repair virtual camera.</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

%2</source>
        <translation>Could not start the virtual camera: %1

%2</translation>
    </message>
    <message>
        <source>虚拟摄像头修复失败</source>
        <translation>Virtual camera repair failed</translation>
    </message>
    <message>
        <source>自动(跟随摄像头)</source>
        <translation>Auto (follow camera)</translation>
    </message>
    <message>
        <source>已切换显示语言, 是否立即重启软件？</source>
        <translation>The display language has changed. Restart the program now?</translation>
    </message>
    <message>
        <source>导入配置文件</source>
        <translation>Import configuration file</translation>
    </message>
    <message>
        <source>Json文件(*.json);</source>
        <translation>JSON files (*.json);</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>File exists</translation>
    </message>
    <message>
        <source>已存在同名文件：%1
是否覆盖？</source>
        <translation>A file named %1 already exists.
Replace it?</translation>
    </message>
    <message>
        <source>导入成功</source>
        <translation>Import succeeded</translation>
    </message>
    <message>
        <source>文件已成功拷贝到：
%1</source>
        <translation>The file was copied to:
%1</translation>
    </message>
    <message>
        <source>导入失败</source>
        <translation>Import failed</translation>
    </message>
    <message>
        <source>文件拷贝失败！
源文件：%1
目标路径：%2
错误信息：%3</source>
        <translation>The file could not be copied!
Source: %1
Target: %2
Error: %3</translation>
    </message>
    <message>
        <source>导出配置文件</source>
        <translation>Export configuration file</translation>
    </message>
    <message>
        <source>Json文件(*.json)</source>
        <translation>JSON files (*.json)</translation>
    </message>
    <message>
        <source>场景%1</source>
        <translation>Scene %1</translation>
    </message>
    <message>
        <source>最多可创建10个场景。</source>
        <translation>At most 10 scenes can be created.</translation>
    </message>
    <message>
        <source>场景名称不能为空。</source>
        <translation>The scene name cannot be empty.</translation>
    </message>
    <message>
        <source>未连接摄像头，无法新建场景。</source>
        <translation>No camera is connected, so no scene can be created.</translation>
    </message>
    <message>
        <source>无法重新启动软件：%1
新的显示语言将在下次启动时生效。</source>
        <translation>The software could not be restarted: %1
The new display language takes effect at the next start.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>取消选中</source>
        <translation>Deselect</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>重命名场景</source>
        <translation>Rename scene</translation>
    </message>
    <message>
        <source>确定删除该场景吗？</source>
        <translation>Delete this scene?</translation>
    </message>
    <message>
        <source>请新建或选中一个场景数据后，再点击保存</source>
        <translation>Create or select a scene first, then click Save.</translation>
    </message>
    <message>
        <source>确定要保存此配置吗？</source>
        <translation>Save this configuration?</translation>
    </message>
    <message>
        <source>保存完成！</source>
        <translation>Saved!</translation>
    </message>
    <message>
        <source>保存失败，请重启软件再次尝试！</source>
        <translation>Saving failed. Please restart the program and try again.</translation>
    </message>
    <message>
        <source>摄像头未连接，请先连接摄像头再重置。</source>
        <translation>The camera is not connected. Connect it before resetting.</translation>
    </message>
    <message>
        <source>重置完成</source>
        <translation>Reset done</translation>
    </message>
    <message>
        <source>相机繁忙，请稍后再试重置。</source>
        <translation>The camera is busy. Please try the reset again later.</translation>
    </message>
    <message>
        <source>重置完成！</source>
        <translation>Reset done!</translation>
    </message>
    <message>
        <source>虚拟摄像头的画面无法送出, 其它程序收不到画面:
%1

关闭虚拟摄像头后再开启, 或在: 设置 -&gt; 修复虚拟摄像头 中查看原因。</source>
        <translation>The virtual camera's pictures cannot be sent; other programs receive no picture:
%1

Switch the virtual camera off and on again, or see the cause in Settings -&gt; Repair virtual camera.</translation>
    </message>
    <message>
        <source>找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。</source>
        <translation>pkexec was not found, so administrator rights to load the v4l2loopback module cannot be requested.</translation>
    </message>
    <message>
        <source>安装 pkexec 软件包后再修复:
%1
或在终端运行:
%2</source>
        <translation>install the pkexec package and repair again:
%1
or run in a terminal:
%2</translation>
    </message>
    <message>
        <source>安装 pkexec 软件包后再修复:
%1</source>
        <translation>install the pkexec package and repair again:
%1</translation>
    </message>
    <message>
        <source>pkexec 无法启动。</source>
        <translation>pkexec could not be started.</translation>
    </message>
    <message>
        <source>在终端运行:
%1</source>
        <translation>run in a terminal:
%1</translation>
    </message>
    <message>
        <source>管理员密码窗口在 10 秒内没有得到回应。</source>
        <translation>The administrator password window was not answered within 10 seconds.</translation>
    </message>
    <message>
        <source>输入管理员密码后再次修复。</source>
        <translation>enter the administrator password, then repair again.</translation>
    </message>
    <message>
        <source>管理员密码请求被拒绝或取消。</source>
        <translation>The administrator password request was refused or cancelled.</translation>
    </message>
    <message>
        <source>再次修复, 并在弹出的窗口中输入管理员密码。</source>
        <translation>repair again and enter the administrator password in the window that opens.</translation>
    </message>
    <message>
        <source>没有为当前内核安装 v4l2loopback 模块。</source>
        <translation>The v4l2loopback module is not installed for the running kernel.</translation>
    </message>
    <message>
        <source>在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:
%1</source>
        <translation>on Debian or Ubuntu, install the v4l2loopback-dkms package with the running kernel's headers, then repair again:
%1</translation>
    </message>
    <message>
        <source>modprobe 没能加载 v4l2loopback 模块。</source>
        <translation>modprobe could not load the v4l2loopback module.</translation>
    </message>
    <message>
        <source>在终端运行下面的命令查看原因:
%1</source>
        <translation>run this command in a terminal to see why:
%1</translation>
    </message>
    <message>
        <source>v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。</source>
        <translation>v4l2loopback was loaded earlier with other options and has no loopback device named Kestrova Virtual Camera.</translation>
    </message>
    <message>
        <source>关闭使用回环设备的程序, 在终端运行下面的命令后再修复:
%1</source>
        <translation>close the programs using loopback devices, run this command in a terminal, then repair again:
%1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 正被其它程序写入。</source>
        <translation>Another program is writing to the loopback device Kestrova Virtual Camera.</translation>
    </message>
    <message>
        <source>关闭正在写入它的程序后再开启虚拟摄像头。</source>
        <translation>close the program writing to it, then switch the virtual camera on.</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集: 上一个写入者关闭后, 模块没有收回它的输出。</source>
        <translation>The loopback device Kestrova Virtual Camera offers neither output nor capture: the module did not take its output back when the last writer closed it.</translation>
    </message>
    <message>
        <source>解决办法: %1</source>
        <translation>What to do: %1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 已经存在, 但当前用户无权打开它。</source>
        <translation>The loopback device Kestrova Virtual Camera exists, but this user has no permission to open it.</translation>
    </message>
    <message>
        <source>把当前用户加入 video 组, 重新登录后再开启虚拟摄像头:
%1</source>
        <translation>add this user to the video group, log in again, then switch the virtual camera on:
%1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 已经存在, 但设备忙: 打开它的程序已达 v4l2loopback 允许的数目 (max_openers)。</source>
        <translation>The loopback device Kestrova Virtual Camera exists, but it is busy: as many programs have it open as v4l2loopback allows (max_openers).</translation>
    </message>
    <message>
        <source>关闭正在使用它的程序后再开启虚拟摄像头。</source>
        <translation>close the programs using it, then switch the virtual camera on.</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: 已加载 v4l2loopback 模块, 回环设备 Kestrova Virtual Camera 已就绪。</source>
        <translation>The virtual camera has been repaired: the v4l2loopback module was loaded, and the loopback device Kestrova Virtual Camera is ready.</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: v4l2loopback 模块早已以 Kestrova Virtual Camera 的名称加载, 回环设备已就绪。</source>
        <translation>The virtual camera has been repaired: the v4l2loopback module was already loaded with the label Kestrova Virtual Camera, and the loopback device is ready.</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: 虚拟摄像头是程序内的替身过滤器, 无需注册。</source>
        <translation>The virtual camera has been repaired: it is a stand-in filter inside this program and needs no registration.</translation>
    </message>
    <message>
        <source>加载 v4l2loopback 失败。</source>
        <translation>Loading v4l2loopback failed.</translation>
    </message>
    <message>
        <source>背景虚化和背景替换需要人像分割模型, 但没有找到可用的模型, 画面保持原样。

请把模型文件放入以下文件夹, 然后重新启动程序:
%1</source>
        <translation>Background blur and background replacement need a person segmentation model, but none could be loaded, so the picture stays as it is.

Put the model files into this folder and start the program again:
%1</translation>
    </message>
    <message>
        <source>当前没有场景</source>
        <translation>no scene</translation>
    </message>
    <message>
        <source>预览未开启</source>
        <translation>the preview is off</translation>
    </message>
</context>
<context>
    <name>OverlayWidget</name>
    <message>
        <source>设备已休眠</source>
        <translation>Device asleep</translation>
    </message>
</context>
<context>
    <name>SoftcamRegistration</name>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>&lt;未找到&gt;</source>
        <translation>&lt;not found&gt;</translation>
    </message>
    <message>
        <source>[结果] 最终判定 success=%1</source>
        <translation>[Result] final verdict success=%1</translation>
    </message>
    <message>
        <source>DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)</source>
        <translation>the DLL lacks the DllRegisterServer export (the DLL is damaged or stripped)</translation>
    </message>
    <message>
        <source>DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)</source>
        <translation>DllRegisterServer failed (a missing dependency / no permission / blocked)</translation>
    </message>
    <message>
        <source>OleInitialize 失败 (COM 子系统异常)</source>
        <translation>OleInitialize failed (the COM subsystem is faulty)</translation>
    </message>
    <message>
        <source>regsvr32 退出码异常</source>
        <translation>regsvr32 ended with an unexpected exit code</translation>
    </message>
    <message>
        <source>用户取消 UAC 提权 (ERROR_CANCELLED, 1223)</source>
        <translation>the user cancelled the UAC elevation (ERROR_CANCELLED, 1223)</translation>
    </message>
    <message>
        <source>访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截</source>
        <translation>access denied (ERROR_ACCESS_DENIED, 5), perhaps blocked by group policy / security software</translation>
    </message>
    <message>
        <source>regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常</source>
        <translation>regsvr32 does not exist (ERROR_FILE_NOT_FOUND, 2), the system folder is faulty</translation>
    </message>
    <message>
        <source>启动 regsvr32 失败 LastError=%1</source>
        <translation>starting regsvr32 failed LastError=%1</translation>
    </message>
    <message>
        <source>[环境] 应用目录=%1</source>
        <translation>[Environment] application folder=%1</translation>
    </message>
    <message>
        <source>[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera</source>
        <translation>[Environment] virtual camera=v4l2loopback kernel module, device name=Kestrova Virtual Camera</translation>
    </message>
    <message>
        <source>[查找] 回环设备=%1</source>
        <translation>[Search] loopback devices=%1</translation>
    </message>
    <message>
        <source>[复核] 回环设备中是否可见 Kestrova Virtual Camera: %1</source>
        <translation>[Check] Kestrova Virtual Camera visible among the loopback devices: %1</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出</source>
        <translation>[Check] the loopback device Kestrova Virtual Camera offered neither output nor capture (the module did not take its output back when the last writer closed it): output taken back</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头</source>
        <translation>[Check] another program is writing to the loopback device Kestrova Virtual Camera: close that program, then switch the virtual camera on</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[Check] the loopback device Kestrova Virtual Camera offers neither output nor capture (the module did not take its output back when the last writer closed it): close the programs using loopback devices, run sudo modprobe -r v4l2loopback in a terminal, then repair again</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): 把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头</source>
        <translation>[Check] the loopback device Kestrova Virtual Camera exists, but the current user may not open it (no permission): add the current user to the video group (sudo usermod -aG video $USER), log in again, then switch the virtual camera on</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): 关闭使用它的程序后再开启虚拟摄像头</source>
        <translation>[Check] the loopback device Kestrova Virtual Camera exists, but as many programs have it open as the module allows (max_openers, device busy): close the programs using it, then switch the virtual camera on</translation>
    </message>
    <message>
        <source>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec), 或在终端运行 %1</source>
        <translation>[Module] pkexec not found: install the Debian package pkexec (sudo apt install pkexec), or run in a terminal %1</translation>
    </message>
    <message>
        <source>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec)</source>
        <translation>[Module] pkexec not found: install the Debian package pkexec (sudo apt install pkexec)</translation>
    </message>
    <message>
        <source>[模块] v4l2loopback 已经加载, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 别的程序以它自己的参数加载了模块), 再加载也不会改变它: 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[Module] v4l2loopback is loaded, but there is no loopback device named Kestrova Virtual Camera (usually another program loaded the module with its own options), and loading it again will not change that: close the programs using loopback devices, run sudo modprobe -r v4l2loopback in a terminal, then repair again</translation>
    </message>
    <message>
        <source>[模块] 当前内核没有安装 v4l2loopback 模块: 请先安装 Debian 软件包 v4l2loopback-dkms 和当前内核的头文件 (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), 再加载模块</source>
        <translation>[Module] the v4l2loopback module is not installed for the running kernel: first install the Debian package v4l2loopback-dkms and the running kernel&apos;s headers (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), then load the module</translation>
    </message>
    <message>
        <source>[模块] 准备调用: %1</source>
        <translation>[Module] about to run: %1</translation>
    </message>
    <message>
        <source>[模块] 启动 pkexec 失败%1: 请在终端运行 %2</source>
        <translation>[Module] pkexec did not start%1: run in a terminal %2</translation>
    </message>
    <message>
        <source>[模块] 等待 pkexec 超时 (&gt;10s), 进程未退出: 输入密码后请再次修复</source>
        <translation>[Module] pkexec did not end in time (&gt;10s), the process is still running: enter the password, then repair again</translation>
    </message>
    <message>
        <source>[模块] modprobe 退出码 0 (成功)</source>
        <translation>[Module] modprobe exit code 0 (success)</translation>
    </message>
    <message>
        <source>[模块] 提权请求被拒绝或取消 (pkexec exit=%1)%2: 请在弹出的窗口中输入管理员密码后重试</source>
        <translation>[Module] the elevation request was refused or cancelled (pkexec exit=%1)%2: enter the administrator password in the window that opens and try again</translation>
    </message>
    <message>
        <source>[模块] 没有安装 v4l2loopback 模块 (modprobe exit=%1): 请安装 Debian 软件包 v4l2loopback-dkms (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)) 后再修复</source>
        <translation>[Module] the v4l2loopback module is not installed (modprobe exit=%1): install the Debian package v4l2loopback-dkms (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), then repair again</translation>
    </message>
    <message>
        <source>[模块] modprobe 执行失败 exit=%1%2: 请在终端运行 %3 查看原因</source>
        <translation>[Module] modprobe failed exit=%1%2: run %3 in a terminal to see why</translation>
    </message>
    <message>
        <source>[复核] %1 注册复核通过</source>
        <translation>[Check] %1 registration confirmed</translation>
    </message>
    <message>
        <source>[复核] modprobe 报告成功, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 模块早先已以别的参数加载): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[Check] modprobe reported success, but there is no loopback device named Kestrova Virtual Camera (usually the module was loaded earlier with other options): close the programs using loopback devices, run sudo modprobe -r v4l2loopback in a terminal, then repair again</translation>
    </message>
    <message>
        <source>[环境] 虚拟摄像头=进程内的替身过滤器 (模拟摄像头), 不注册 softcam.dll, 其它程序看不到它</source>
        <translation>[Environment] virtual camera=stand-in filter inside the program (simulated camera), softcam.dll is not registered, other programs do not see it</translation>
    </message>
    <message>
        <source>[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -&gt; 修复虚拟摄像头 中加载</source>
        <translation>[Result] v4l2loopback is not loaded at start (it takes an administrator password): it can be loaded in Settings -&gt; Repair virtual camera</translation>
    </message>
    <message>
        <source>注销</source>
        <translation>unregister</translation>
    </message>
    <message>
        <source>注册</source>
        <translation>register</translation>
    </message>
    <message>
        <source> DLL 路径为空, 跳过本次 regsvr32 调用</source>
        <translation> the DLL path is empty, this regsvr32 run is skipped</translation>
    </message>
    <message>
        <source> DLL 文件不存在: %1</source>
        <translation> the DLL file does not exist: %1</translation>
    </message>
    <message>
        <source> 获取 regsvr32 系统目录失败, n=%1 LastError=%2</source>
        <translation> the system folder of regsvr32 could not be read, n=%1 LastError=%2</translation>
    </message>
    <message>
        <source> 准备调用 regsvr32, dll=%1</source>
        <translation> about to run regsvr32, dll=%1</translation>
    </message>
    <message>
        <source> 等待 regsvr32 超时 (&gt;10s), 进程未退出, dll=%1</source>
        <translation> regsvr32 did not end in time (&gt;10s), the process is still running, dll=%1</translation>
    </message>
    <message>
        <source> regsvr32 执行失败 exit=%1 (%2), dll=%3</source>
        <translation> regsvr32 failed exit=%1 (%2), dll=%3</translation>
    </message>
    <message>
        <source> regsvr32 退出码 0 (成功), dll=%1</source>
        <translation> regsvr32 exit code 0 (success), dll=%1</translation>
    </message>
    <message>
        <source>[环境] 当前 EXE 架构=%1</source>
        <translation>[Environment] architecture of this EXE=%1</translation>
    </message>
    <message>
        <source>[查找] x64 dll=%1</source>
        <translation>[Search] x64 dll=%1</translation>
    </message>
    <message>
        <source>[查找] x32 dll=%1</source>
        <translation>[Search] x32 dll=%1</translation>
    </message>
    <message>
        <source>[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll</source>
        <translation>[Search] no x64 softcam.dll in the executable&apos;s folder or the known system paths</translation>
    </message>
    <message>
        <source>[查找] x64 DLL 路径解析到了但文件不存在: %1</source>
        <translation>[Search] the x64 DLL path was found but the file does not exist: %1</translation>
    </message>
    <message>
        <source>[查找] 当前可执行目录及已知系统路径下都没找到 x32 softcam.dll</source>
        <translation>[Search] no x32 softcam.dll in the executable&apos;s folder or the known system paths</translation>
    </message>
    <message>
        <source>[查找] x32 DLL 路径解析到了但文件不存在: %1</source>
        <translation>[Search] the x32 DLL path was found but the file does not exist: %1</translation>
    </message>
    <message>
        <source>[结果] 没找到任何可注册的 softcam.dll, 无法继续</source>
        <translation>[Result] no softcam.dll to register was found, cannot go on</translation>
    </message>
    <message>
        <source>[复核] DirectShow 设备枚举中是否可见 Softcam: %1</source>
        <translation>[Check] Softcam visible in the DirectShow device list: %1</translation>
    </message>
    <message>
        <source>[复核] 未提供当前架构 %1 的 DLL, 跳过设备枚举复核</source>
        <translation>[Check] no DLL for this architecture %1, the device list check is skipped</translation>
    </message>
    <message>
        <source>[复核] %1 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)</source>
        <translation>[Check] %1 regsvr32 reported success, but Softcam is not in the device list (usually security software / HVCI / Smart App Control blocked the COM registration)</translation>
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
