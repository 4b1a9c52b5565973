<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>BeautifyWidget</name>
    <message>
        <source>滤镜</source>
        <translation>滤镜</translation>
    </message>
    <message>
        <source>美颜</source>
        <translation>美颜</translation>
    </message>
    <message>
        <source>绿幕</source>
        <translation>绿幕</translation>
    </message>
    <message>
        <source>背景虚化</source>
        <translation>背景虚化</translation>
    </message>
    <message>
        <source>背景替换</source>
        <translation>背景替换</translation>
    </message>
    <message>
        <source>模式选择</source>
        <translation>模式选择</translation>
    </message>
    <message>
        <source>流畅</source>
        <translation>流畅</translation>
    </message>
    <message>
        <source>标准</source>
        <translation>标准</translation>
    </message>
    <message>
        <source>极致</source>
        <translation>极致</translation>
    </message>
    <message>
        <source>低端机/笔记本: 处理上限 720p, 单尺度磨皮</source>
        <translation>低端机/笔记本: 处理上限 720p, 单尺度磨皮</translation>
    </message>
    <message>
        <source>主流台式机: 处理上限 1080p, Guided Filter 磨皮</source>
        <translation>主流台式机: 处理上限 1080p, Guided Filter 磨皮</translation>
    </message>
    <message>
        <source>高性能机器专用: 全分辨率, Guided Filter 多尺度</source>
        <translation>高性能机器专用: 全分辨率, Guided Filter 多尺度</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>预设滤镜</source>
        <translation>预设滤镜</translation>
    </message>
    <message>
        <source>无</source>
        <translation>无</translation>
    </message>
    <message>
        <source>暖色</source>
        <translation>暖色</translation>
    </message>
    <message>
        <source>冷色</source>
        <translation>冷色</translation>
    </message>
    <message>
        <source>黑白</source>
        <translation>黑白</translation>
    </message>
    <message>
        <source>复古</source>
        <translation>复古</translation>
    </message>
    <message>
        <source>电影</source>
        <translation>电影</translation>
    </message>
    <message>
        <source>鲜艳</source>
        <translation>鲜艳</translation>
    </message>
    <message>
        <source>褪色</source>
        <translation>褪色</translation>
    </message>
    <message>
        <source>戏剧</source>
        <translation>戏剧</translation>
    </message>
    <message>
        <source>LUT滤镜包(Rec.709/sRGB)</source>
        <translation>LUT滤镜包(Rec.709/sRGB)</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>加载LUT</source>
        <translation>加载LUT</translation>
    </message>
    <message>
        <source>强度</source>
        <translation>强度</translation>
    </message>
    <message>
        <source>磨皮</source>
        <translation>磨皮</translation>
    </message>
    <message>
        <source>美白</source>
        <translation>美白</translation>
    </message>
    <message>
        <source>瘦脸</source>
        <translation>瘦脸</translation>
    </message>
    <message>
        <source>大眼</source>
        <translation>大眼</translation>
    </message>
    <message>
        <source>祛痘</source>
        <translation>祛痘</translation>
    </message>
    <message>
        <source>去黑眼圈</source>
        <translation>去黑眼圈</translation>
    </message>
    <message>
        <source>牙齿美白</source>
        <translation>牙齿美白</translation>
    </message>
    <message>
        <source>眼睛增亮</source>
        <translation>眼睛增亮</translation>
    </message>
    <message>
        <source>口红</source>
        <translation>口红</translation>
    </message>
    <message>
        <source>腮红</source>
        <translation>腮红</translation>
    </message>
    <message>
        <source>预设绿幕</source>
        <translation>预设绿幕</translation>
    </message>
    <message>
        <source>绿</source>
        <translation>绿</translation>
    </message>
    <message>
        <source>蓝</source>
        <translation>蓝</translation>
    </message>
    <message>
        <source>红</source>
        <translation>红</translation>
    </message>
    <message>
        <source>黄</source>
        <translation>黄</translation>
    </message>
    <message>
        <source>品红</source>
        <translation>品红</translation>
    </message>
    <message>
        <source>深绿</source>
        <translation>深绿</translation>
    </message>
    <message>
        <source>色相容差</source>
        <translation>色相容差</translation>
    </message>
    <message>
        <source>溢出抑制</source>
        <translation>溢出抑制</translation>
    </message>
    <message>
        <source>羽化半径</source>
        <translation>羽化半径</translation>
    </message>
    <message>
        <source>替换背景</source>
        <translation>替换背景</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>选择图片</translation>
    </message>
    <message>
        <source>选择背景图片</source>
        <translation>选择背景图片</translation>
    </message>
    <message>
        <source>图片 (*.png *.jpg *.jpeg *.bmp)</source>
        <translation>图片 (*.png *.jpg *.jpeg *.bmp)</translation>
    </message>
    <message>
        <source>选择 LUT 文件</source>
        <translation>选择 LUT 文件</translation>
    </message>
    <message>
        <source>LUT 文件 (*.cube)</source>
        <translation>LUT 文件 (*.cube)</translation>
    </message>
    <message>
        <source>虚化程度</source>
        <translation>虚化程度</translation>
    </message>
    <message>
        <source>图片路径</source>
        <translation>图片路径</translation>
    </message>
    <message>
        <source>选择口红颜色</source>
        <translation>选择口红颜色</translation>
    </message>
    <message>
        <source>选择腮红颜色</source>
        <translation>选择腮红颜色</translation>
    </message>
</context>
<context>
    <name>CompletionToastWidget</name>
    <message>
        <source>录制完成</source>
        <translation>录制完成</translation>
    </message>
    <message>
        <source>拍照完成</source>
        <translation>拍照完成</translation>
    </message>
    <message>
        <source>点击</source>
        <translation>点击</translation>
    </message>
    <message>
        <source>%1，请%2查看</source>
        <translation>%1，请%2查看</translation>
    </message>
</context>
<context>
    <name>CustomAdjustCameraCard</name>
    <message>
        <source>默认:</source>
        <translation>默认:</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>重置</translation>
    </message>
</context>
<context>
    <name>InputSceneNameDialog</name>
    <message>
        <source>请输入场景名称:</source>
        <translation>请输入场景名称:</translation>
    </message>
    <message>
        <source>场景1</source>
        <translation>场景1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>保存配置</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>设备列表</source>
        <translation>设备列表</translation>
    </message>
    <message>
        <source>场景列表</source>
        <translation>场景列表</translation>
    </message>
    <message>
        <source>场景</source>
        <translation>场景</translation>
    </message>
    <message>
        <source>新建场景</source>
        <translation>新建场景</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>拍照</translation>
    </message>
    <message>
        <source>休眠</source>
        <translation>休眠</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>录制</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>麦克风</translation>
    </message>
    <message>
        <source>保存路径</source>
        <translation>保存路径</translation>
    </message>
    <message>
        <source>美化</source>
        <translation>美化</translation>
    </message>
    <message>
        <source>虚拟摄像头</source>
        <translation>虚拟摄像头</translation>
    </message>
    <message>
        <source>保存场景</source>
        <translation>保存场景</translation>
    </message>
    <message>
        <source>重置相机</source>
        <translation>重置相机</translation>
    </message>
    <message>
        <source>效果</source>
        <translation>效果</translation>
    </message>
    <message>
        <source>云台</source>
        <translation>云台</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>默认位</source>
        <translation>默认位</translation>
    </message>
    <message>
        <source>1号位</source>
        <translation>1号位</translation>
    </message>
    <message>
        <source>2号位</source>
        <translation>2号位</translation>
    </message>
    <message>
        <source>3号位</source>
        <translation>3号位</translation>
    </message>
    <message>
        <source>重置此位置</source>
        <translation>重置此位置</translation>
    </message>
    <message>
        <source>远</source>
        <translation>远</translation>
    </message>
    <message>
        <source>中</source>
        <translation>中</translation>
    </message>
    <message>
        <source>近</source>
        <translation>近</translation>
    </message>
    <message>
        <source>视野:</source>
        <translation>视野:</translation>
    </message>
    <message>
        <source>重置</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>预览画面</source>
        <translation>预览画面</translation>
    </message>
    <message>
        <source>抗闪烁:</source>
        <translation>抗闪烁:</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>关闭</translation>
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
        <translation>画面调节:</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>亮度</translation>
    </message>
    <message>
        <source>对比度</source>
        <translation>对比度</translation>
    </message>
    <message>
        <source>锐度</source>
        <translation>锐度</translation>
    </message>
    <message>
        <source>饱和度</source>
        <translation>饱和度</translation>
    </message>
    <message>
        <source>伽马值</source>
        <translation>伽马值</translation>
    </message>
    <message>
        <source>自动白平衡:</source>
        <translation>自动白平衡:</translation>
    </message>
    <message>
        <source>白平衡</source>
        <translation>白平衡</translation>
    </message>
    <message>
        <source>色温</source>
        <translation>色温</translation>
    </message>
    <message>
        <source>红色调节</source>
        <translation>红色调节</translation>
    </message>
    <message>
        <source>蓝色调节</source>
        <translation>蓝色调节</translation>
    </message>
    <message>
        <source>自动曝光:</source>
        <translation>自动曝光:</translation>
    </message>
    <message>
        <source>曝光</source>
        <translation>曝光</translation>
    </message>
    <message>
        <source>快门</source>
        <translation>快门</translation>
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
        <translation>背光补偿</translation>
    </message>
    <message>
        <source>暗角校正</source>
        <translation>暗角校正</translation>
    </message>
    <message>
        <source>自动色调:</source>
        <translation>自动色调:</translation>
    </message>
    <message>
        <source>色调</source>
        <translation>色调</translation>
    </message>
    <message>
        <source>自动对焦:</source>
        <translation>自动对焦:</translation>
    </message>
    <message>
        <source>对焦</source>
        <translation>对焦</translation>
    </message>
    <message>
        <source>导出配置</source>
        <translation>导出配置</translation>
    </message>
    <message>
        <source>导入配置</source>
        <translation>导入配置</translation>
    </message>
    <message>
        <source>语言:</source>
        <translation>语言:</translation>
    </message>
    <message>
        <source>录制格式:</source>
        <translation>录制格式:</translation>
    </message>
    <message>
        <source>音频设备:</source>
        <translation>音频设备:</translation>
    </message>
    <message>
        <source>设备音量:</source>
        <translation>设备音量:</translation>
    </message>
    <message>
        <source>虚拟摄像头:</source>
        <translation>虚拟摄像头:</translation>
    </message>
    <message>
        <source>修复</source>
        <translation>修复</translation>
    </message>
    <message>
        <source>格式选择</source>
        <translation>格式选择</translation>
    </message>
    <message>
        <source>向左旋转90度</source>
        <translation>向左旋转90度</translation>
    </message>
    <message>
        <source>向右旋转90度</source>
        <translation>向右旋转90度</translation>
    </message>
    <message>
        <source>水平翻转</source>
        <translation>水平翻转</translation>
    </message>
    <message>
        <source>垂直翻转</source>
        <translation>垂直翻转</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>设备未唤醒！</source>
        <translation>设备未唤醒！</translation>
    </message>
    <message>
        <source>当前无可用画面，请稍后再试。</source>
        <translation>当前无可用画面，请稍后再试。</translation>
    </message>
    <message>
        <source>录制失败：%1</source>
        <translation>录制失败：%1</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <translation>保存失败：%1</translation>
    </message>
    <message>
        <source>录制文件未生成：没有画面送达录制器。</source>
        <translation>录制文件未生成：没有画面送达录制器。</translation>
    </message>
    <message>
        <source>出错前录下的部分已保留。</source>
        <translation>出错前录下的部分已保留。</translation>
    </message>
    <message>
        <source>出错前录下的部分已保留：%1</source>
        <translation>出错前录下的部分已保留：%1</translation>
    </message>
    <message>
        <source>磁盘空间不足。</source>
        <translation>磁盘空间不足。</translation>
    </message>
    <message>
        <source>磁盘配额已用完。</source>
        <translation>磁盘配额已用完。</translation>
    </message>
    <message>
        <source>%1 不是普通文件。</source>
        <translation>%1 不是普通文件。</translation>
    </message>
    <message>
        <source>%1 过大，超过 %2 MB。</source>
        <translation>%1 过大，超过 %2 MB。</translation>
    </message>
    <message>
        <source>%1 无法读取：%2</source>
        <translation>%1 无法读取：%2</translation>
    </message>
    <message>
        <source>%1 已损坏：不是完整的 JSON 文本。</source>
        <translation>%1 已损坏：不是完整的 JSON 文本。</translation>
    </message>
    <message>
        <source>%1 已损坏：内容不是 JSON 对象。</source>
        <translation>%1 已损坏：内容不是 JSON 对象。</translation>
    </message>
    <message>
        <source>%1 无法写入：%2</source>
        <translation>%1 无法写入：%2</translation>
    </message>
    <message>
        <source>场景位置无效。</source>
        <translation>场景位置无效。</translation>
    </message>
    <message>
        <source>场景文件无法读取，已原样保留。</source>
        <translation>场景文件无法读取，已原样保留。</translation>
    </message>
    <message>
        <source>修复或移走该文件并重新启动程序后，才能再保存场景。</source>
        <translation>修复或移走该文件并重新启动程序后，才能再保存场景。</translation>
    </message>
    <message>
        <source>场景“%1”无法保存，未新建。</source>
        <translation>场景“%1”无法保存，未新建。</translation>
    </message>
    <message>
        <source>录制文件无法写入：%1</source>
        <translation>录制文件无法写入：%1</translation>
    </message>
    <message>
        <source>视频编码失败：%1</source>
        <translation>视频编码失败：%1</translation>
    </message>
    <message>
        <source>音频编码失败：%1</source>
        <translation>音频编码失败：%1</translation>
    </message>
    <message>
        <source>画面无法转换为视频格式。</source>
        <translation>画面无法转换为视频格式。</translation>
    </message>
    <message>
        <source>无法创建录制文件 %1：%2</source>
        <translation>无法创建录制文件 %1：%2</translation>
    </message>
    <message>
        <source>缺少 H.264 或 AAC 编码器。</source>
        <translation>缺少 H.264 或 AAC 编码器。</translation>
    </message>
    <message>
        <source>不支持的容器格式：%1</source>
        <translation>不支持的容器格式：%1</translation>
    </message>
    <message>
        <source>内存不足。</source>
        <translation>内存不足。</translation>
    </message>
    <message>
        <source>照片无法写入：%1</source>
        <translation>照片无法写入：%1</translation>
    </message>
    <message>
        <source>无法创建照片文件：%1</source>
        <translation>无法创建照片文件：%1</translation>
    </message>
    <message>
        <source>照片无法编码：%1</source>
        <translation>照片无法编码：%1</translation>
    </message>
    <message>
        <source>虚拟摄像头错误</source>
        <translation>虚拟摄像头错误</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

常见原因:
  1) softcam 过滤器未成功注册(被安全软件或系统策略拦截)
  2) 32 位/64 位宿主不匹配
  3) 驱动被其它应用占用

可在: 设置 -&gt; 修复虚拟摄像头 中尝试重新注册。</source>
        <translation>虚拟摄像头开启失败: %1

常见原因:
  1) softcam 过滤器未成功注册(被安全软件或系统策略拦截)
  2) 32 位/64 位宿主不匹配
  3) 驱动被其它应用占用

可在: 设置 -&gt; 修复虚拟摄像头 中尝试重新注册。</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成, 已重新注册。</source>
        <translation>虚拟摄像头修复完成, 已重新注册。</translation>
    </message>
    <message>
        <source>注册命令返回成功, 但枚举设备时仍然找不到 Softcam。
可能原因:
1) 系统策略拦截了未签名驱动(HVCI / Smart App Control)
2) 安全软件拦截了 COM 注册
3) 32 位与 64 位架构不匹配</source>
        <translation>注册命令返回成功, 但枚举设备时仍然找不到 Softcam。
可能原因:
1) 系统策略拦截了未签名驱动(HVCI / Smart App Control)
2) 安全软件拦截了 COM 注册
3) 32 位与 64 位架构不匹配</translation>
    </message>
    <message>
        <source>注册命令执行失败, 可能原因:
1) 用户拒绝了 UAC 提权请求
2) 安全软件/杀毒软件拦截了 regsvr32
3) 本地 softcam.dll 文件缺失或损坏</source>
        <translation>注册命令执行失败, 可能原因:
1) 用户拒绝了 UAC 提权请求
2) 安全软件/杀毒软件拦截了 regsvr32
3) 本地 softcam.dll 文件缺失或损坏</translation>
    </message>
    <message>
        <source>详细诊断:</source>
        <translation>详细诊断:</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

常见原因:
  1) v4l2loopback 模块未加载
  2) 回环设备正被其它程序写入

可在: 设置 -&gt; 修复虚拟摄像头 中加载模块。</source>
        <translation>虚拟摄像头开启失败: %1

常见原因:
  1) v4l2loopback 模块未加载
  2) 回环设备正被其它程序写入

可在: 设置 -&gt; 修复虚拟摄像头 中加载模块。</translation>
    </message>
    <message>
        <source>虚拟摄像头开启失败: %1

%2</source>
        <translation>虚拟摄像头开启失败: %1

%2</translation>
    </message>
    <message>
        <source>虚拟摄像头修复失败</source>
        <translation>虚拟摄像头修复失败</translation>
    </message>
    <message>
        <source>自动(跟随摄像头)</source>
        <translation>自动(跟随摄像头)</translation>
    </message>
    <message>
        <source>已切换显示语言, 是否立即重启软件？</source>
        <translation>已切换显示语言, 是否立即重启软件？</translation>
    </message>
    <message>
        <source>导入配置文件</source>
        <translation>导入配置文件</translation>
    </message>
    <message>
        <source>Json文件(*.json);</source>
        <translation>Json文件(*.json);</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>文件已存在</translation>
    </message>
    <message>
        <source>已存在同名文件：%1
是否覆盖？</source>
        <translation>已存在同名文件：%1
是否覆盖？</translation>
    </message>
    <message>
        <source>导入成功</source>
        <translation>导入成功</translation>
    </message>
    <message>
        <source>文件已成功拷贝到：
%1</source>
        <translation>文件已成功拷贝到：
%1</translation>
    </message>
    <message>
        <source>导入失败</source>
        <translation>导入失败</translation>
    </message>
    <message>
        <source>文件拷贝失败！
源文件：%1
目标路径：%2
错误信息：%3</source>
        <translation>文件拷贝失败！
源文件：%1
目标路径：%2
错误信息：%3</translation>
    </message>
    <message>
        <source>导出配置文件</source>
        <translation>导出配置文件</translation>
    </message>
    <message>
        <source>Json文件(*.json)</source>
        <translation>Json文件(*.json)</translation>
    </message>
    <message>
        <source>场景%1</source>
        <translation>场景%1</translation>
    </message>
    <message>
        <source>最多可创建10个场景。</source>
        <translation>最多可创建10个场景。</translation>
    </message>
    <message>
        <source>场景名称不能为空。</source>
        <translation>场景名称不能为空。</translation>
    </message>
    <message>
        <source>未连接摄像头，无法新建场景。</source>
        <translation>未连接摄像头，无法新建场景。</translation>
    </message>
    <message>
        <source>无法重新启动软件：%1
新的显示语言将在下次启动时生效。</source>
        <translation>无法重新启动软件：%1
新的显示语言将在下次启动时生效。</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>重命名</translation>
    </message>
    <message>
        <source>取消选中</source>
        <translation>取消选中</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>重命名场景</source>
        <translation>重命名场景</translation>
    </message>
    <message>
        <source>确定删除该场景吗？</source>
        <translation>确定删除该场景吗？</translation>
    </message>
    <message>
        <source>请新建或选中一个场景数据后，再点击保存</source>
        <translation>请新建或选中一个场景数据后，再点击保存</translation>
    </message>
    <message>
        <source>确定要保存此配置吗？</source>
        <translation>确定要保存此配置吗？</translation>
    </message>
    <message>
        <source>保存完成！</source>
        <translation>保存完成！</translation>
    </message>
    <message>
        <source>保存失败，请重启软件再次尝试！</source>
        <translation>保存失败，请重启软件再次尝试！</translation>
    </message>
    <message>
        <source>摄像头未连接，请先连接摄像头再重置。</source>
        <translation>摄像头未连接，请先连接摄像头再重置。</translation>
    </message>
    <message>
        <source>重置完成</source>
        <translation>重置完成</translation>
    </message>
    <message>
        <source>相机繁忙，请稍后再试重置。</source>
        <translation>相机繁忙，请稍后再试重置。</translation>
    </message>
    <message>
        <source>重置完成！</source>
        <translation>重置完成！</translation>
    </message>
    <message>
        <source>虚拟摄像头的画面无法送出, 其它程序收不到画面:
%1

关闭虚拟摄像头后再开启, 或在: 设置 -&gt; 修复虚拟摄像头 中查看原因。</source>
        <translation>虚拟摄像头的画面无法送出, 其它程序收不到画面:
%1

关闭虚拟摄像头后再开启, 或在: 设置 -&gt; 修复虚拟摄像头 中查看原因。</translation>
    </message>
    <message>
        <source>找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。</source>
        <translation>找不到 pkexec, 无法请求管理员权限来加载 v4l2loopback 模块。</translation>
    </message>
    <message>
        <source>安装 pkexec 软件包后再修复:
%1
或在终端运行:
%2</source>
        <translation>安装 pkexec 软件包后再修复:
%1
或在终端运行:
%2</translation>
    </message>
    <message>
        <source>安装 pkexec 软件包后再修复:
%1</source>
        <translation>安装 pkexec 软件包后再修复:
%1</translation>
    </message>
    <message>
        <source>pkexec 无法启动。</source>
        <translation>pkexec 无法启动。</translation>
    </message>
    <message>
        <source>在终端运行:
%1</source>
        <translation>在终端运行:
%1</translation>
    </message>
    <message>
        <source>管理员密码窗口在 10 秒内没有得到回应。</source>
        <translation>管理员密码窗口在 10 秒内没有得到回应。</translation>
    </message>
    <message>
        <source>输入管理员密码后再次修复。</source>
        <translation>输入管理员密码后再次修复。</translation>
    </message>
    <message>
        <source>管理员密码请求被拒绝或取消。</source>
        <translation>管理员密码请求被拒绝或取消。</translation>
    </message>
    <message>
        <source>再次修复, 并在弹出的窗口中输入管理员密码。</source>
        <translation>再次修复, 并在弹出的窗口中输入管理员密码。</translation>
    </message>
    <message>
        <source>没有为当前内核安装 v4l2loopback 模块。</source>
        <translation>没有为当前内核安装 v4l2loopback 模块。</translation>
    </message>
    <message>
        <source>在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:
%1</source>
        <translation>在 Debian/Ubuntu 上安装 v4l2loopback-dkms 软件包和当前内核的头文件后再修复:
%1</translation>
    </message>
    <message>
        <source>modprobe 没能加载 v4l2loopback 模块。</source>
        <translation>modprobe 没能加载 v4l2loopback 模块。</translation>
    </message>
    <message>
        <source>在终端运行下面的命令查看原因:
%1</source>
        <translation>在终端运行下面的命令查看原因:
%1</translation>
    </message>
    <message>
        <source>v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。</source>
        <translation>v4l2loopback 早先已以别的参数加载, 没有名为 Kestrova Virtual Camera 的回环设备。</translation>
    </message>
    <message>
        <source>关闭使用回环设备的程序, 在终端运行下面的命令后再修复:
%1</source>
        <translation>关闭使用回环设备的程序, 在终端运行下面的命令后再修复:
%1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 正被其它程序写入。</source>
        <translation>回环设备 Kestrova Virtual Camera 正被其它程序写入。</translation>
    </message>
    <message>
        <source>关闭正在写入它的程序后再开启虚拟摄像头。</source>
        <translation>关闭正在写入它的程序后再开启虚拟摄像头。</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集: 上一个写入者关闭后, 模块没有收回它的输出。</source>
        <translation>回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集: 上一个写入者关闭后, 模块没有收回它的输出。</translation>
    </message>
    <message>
        <source>解决办法: %1</source>
        <translation>解决办法: %1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 已经存在, 但当前用户无权打开它。</source>
        <translation>回环设备 Kestrova Virtual Camera 已经存在, 但当前用户无权打开它。</translation>
    </message>
    <message>
        <source>把当前用户加入 video 组, 重新登录后再开启虚拟摄像头:
%1</source>
        <translation>把当前用户加入 video 组, 重新登录后再开启虚拟摄像头:
%1</translation>
    </message>
    <message>
        <source>回环设备 Kestrova Virtual Camera 已经存在, 但设备忙: 打开它的程序已达 v4l2loopback 允许的数目 (max_openers)。</source>
        <translation>回环设备 Kestrova Virtual Camera 已经存在, 但设备忙: 打开它的程序已达 v4l2loopback 允许的数目 (max_openers)。</translation>
    </message>
    <message>
        <source>关闭正在使用它的程序后再开启虚拟摄像头。</source>
        <translation>关闭正在使用它的程序后再开启虚拟摄像头。</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: 已加载 v4l2loopback 模块, 回环设备 Kestrova Virtual Camera 已就绪。</source>
        <translation>虚拟摄像头修复完成: 已加载 v4l2loopback 模块, 回环设备 Kestrova Virtual Camera 已就绪。</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: v4l2loopback 模块早已以 Kestrova Virtual Camera 的名称加载, 回环设备已就绪。</source>
        <translation>虚拟摄像头修复完成: v4l2loopback 模块早已以 Kestrova Virtual Camera 的名称加载, 回环设备已就绪。</translation>
    </message>
    <message>
        <source>虚拟摄像头修复完成: 虚拟摄像头是程序内的替身过滤器, 无需注册。</source>
        <translation>虚拟摄像头修复完成: 虚拟摄像头是程序内的替身过滤器, 无需注册。</translation>
    </message>
    <message>
        <source>加载 v4l2loopback 失败。</source>
        <translation>加载 v4l2loopback 失败。</translation>
    </message>
    <message>
        <source>背景虚化和背景替换需要人像分割模型, 但没有找到可用的模型, 画面保持原样。

请把模型文件放入以下文件夹, 然后重新启动程序:
%1</source>
        <translation>背景虚化和背景替换需要人像分割模型, 但没有找到可用的模型, 画面保持原样。

请把模型文件放入以下文件夹, 然后重新启动程序:
%1</translation>
    </message>
    <message>
        <source>当前没有场景</source>
        <translation>当前没有场景</translation>
    </message>
    <message>
        <source>预览未开启</source>
        <translation>预览未开启</translation>
    </message>
</context>
<context>
    <name>OverlayWidget</name>
    <message>
        <source>设备已休眠</source>
        <translation>设备已休眠</translation>
    </message>
</context>
<context>
    <name>SoftcamRegistration</name>
    <message>
        <source>是</source>
        <translation>是</translation>
    </message>
    <message>
        <source>否</source>
        <translation>否</translation>
    </message>
    <message>
        <source>&lt;未找到&gt;</source>
        <translation>&lt;未找到&gt;</translation>
    </message>
    <message>
        <source>[结果] 最终判定 success=%1</source>
        <translation>[结果] 最终判定 success=%1</translation>
    </message>
    <message>
        <source>DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)</source>
        <translation>DLL 缺少 DllRegisterServer 导出 (DLL 损坏或被裁剪)</translation>
    </message>
    <message>
        <source>DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)</source>
        <translation>DllRegisterServer 返回失败 (依赖缺失 / 权限不足 / 被拦截)</translation>
    </message>
    <message>
        <source>OleInitialize 失败 (COM 子系统异常)</source>
        <translation>OleInitialize 失败 (COM 子系统异常)</translation>
    </message>
    <message>
        <source>regsvr32 退出码异常</source>
        <translation>regsvr32 退出码异常</translation>
    </message>
    <message>
        <source>用户取消 UAC 提权 (ERROR_CANCELLED, 1223)</source>
        <translation>用户取消 UAC 提权 (ERROR_CANCELLED, 1223)</translation>
    </message>
    <message>
        <source>访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截</source>
        <translation>访问被拒绝 (ERROR_ACCESS_DENIED, 5), 可能被组策略 / 安全软件拦截</translation>
    </message>
    <message>
        <source>regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常</source>
        <translation>regsvr32 不存在 (ERROR_FILE_NOT_FOUND, 2), 系统目录异常</translation>
    </message>
    <message>
        <source>启动 regsvr32 失败 LastError=%1</source>
        <translation>启动 regsvr32 失败 LastError=%1</translation>
    </message>
    <message>
        <source>[环境] 应用目录=%1</source>
        <translation>[环境] 应用目录=%1</translation>
    </message>
    <message>
        <source>[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera</source>
        <translation>[环境] 虚拟摄像头=v4l2loopback 内核模块, 设备名=Kestrova Virtual Camera</translation>
    </message>
    <message>
        <source>[查找] 回环设备=%1</source>
        <translation>[查找] 回环设备=%1</translation>
    </message>
    <message>
        <source>[复核] 回环设备中是否可见 Kestrova Virtual Camera: %1</source>
        <translation>[复核] 回环设备中是否可见 Kestrova Virtual Camera: %1</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出</source>
        <translation>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 已收回输出</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头</source>
        <translation>[复核] 回环设备 Kestrova Virtual Camera 正被其它程序写入: 关闭那个程序后再开启虚拟摄像头</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[复核] 回环设备 Kestrova Virtual Camera 既不提供输出也不提供采集 (上一个写入者关闭后模块没有收回输出): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): 把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头</source>
        <translation>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但当前用户无权打开它 (权限不足): 把当前用户加入 video 组 (sudo usermod -aG video $USER) 并重新登录后再开启虚拟摄像头</translation>
    </message>
    <message>
        <source>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): 关闭使用它的程序后再开启虚拟摄像头</source>
        <translation>[复核] 回环设备 Kestrova Virtual Camera 已存在, 但打开它的程序已达模块允许的数目 (max_openers, 设备忙): 关闭使用它的程序后再开启虚拟摄像头</translation>
    </message>
    <message>
        <source>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec), 或在终端运行 %1</source>
        <translation>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec), 或在终端运行 %1</translation>
    </message>
    <message>
        <source>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec)</source>
        <translation>[模块] 找不到 pkexec: 请安装 Debian 软件包 pkexec (sudo apt install pkexec)</translation>
    </message>
    <message>
        <source>[模块] v4l2loopback 已经加载, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 别的程序以它自己的参数加载了模块), 再加载也不会改变它: 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[模块] v4l2loopback 已经加载, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 别的程序以它自己的参数加载了模块), 再加载也不会改变它: 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</translation>
    </message>
    <message>
        <source>[模块] 当前内核没有安装 v4l2loopback 模块: 请先安装 Debian 软件包 v4l2loopback-dkms 和当前内核的头文件 (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), 再加载模块</source>
        <translation>[模块] 当前内核没有安装 v4l2loopback 模块: 请先安装 Debian 软件包 v4l2loopback-dkms 和当前内核的头文件 (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)), 再加载模块</translation>
    </message>
    <message>
        <source>[模块] 准备调用: %1</source>
        <translation>[模块] 准备调用: %1</translation>
    </message>
    <message>
        <source>[模块] 启动 pkexec 失败%1: 请在终端运行 %2</source>
        <translation>[模块] 启动 pkexec 失败%1: 请在终端运行 %2</translation>
    </message>
    <message>
        <source>[模块] 等待 pkexec 超时 (&gt;10s), 进程未退出: 输入密码后请再次修复</source>
        <translation>[模块] 等待 pkexec 超时 (&gt;10s), 进程未退出: 输入密码后请再次修复</translation>
    </message>
    <message>
        <source>[模块] modprobe 退出码 0 (成功)</source>
        <translation>[模块] modprobe 退出码 0 (成功)</translation>
    </message>
    <message>
        <source>[模块] 提权请求被拒绝或取消 (pkexec exit=%1)%2: 请在弹出的窗口中输入管理员密码后重试</source>
        <translation>[模块] 提权请求被拒绝或取消 (pkexec exit=%1)%2: 请在弹出的窗口中输入管理员密码后重试</translation>
    </message>
    <message>
        <source>[模块] 没有安装 v4l2loopback 模块 (modprobe exit=%1): 请安装 Debian 软件包 v4l2loopback-dkms (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)) 后再修复</source>
        <translation>[模块] 没有安装 v4l2loopback 模块 (modprobe exit=%1): 请安装 Debian 软件包 v4l2loopback-dkms (sudo apt install v4l2loopback-dkms linux-headers-$(uname -r)) 后再修复</translation>
    </message>
    <message>
        <source>[模块] modprobe 执行失败 exit=%1%2: 请在终端运行 %3 查看原因</source>
        <translation>[模块] modprobe 执行失败 exit=%1%2: 请在终端运行 %3 查看原因</translation>
    </message>
    <message>
        <source>[复核] %1 注册复核通过</source>
        <translation>[复核] %1 注册复核通过</translation>
    </message>
    <message>
        <source>[复核] modprobe 报告成功, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 模块早先已以别的参数加载): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</source>
        <translation>[复核] modprobe 报告成功, 但没有名为 Kestrova Virtual Camera 的回环设备 (常见原因: 模块早先已以别的参数加载): 关闭使用回环设备的程序, 在终端运行 sudo modprobe -r v4l2loopback 后再修复</translation>
    </message>
    <message>
        <source>[环境] 虚拟摄像头=进程内的替身过滤器 (模拟摄像头), 不注册 softcam.dll, 其它程序看不到它</source>
        <translation>[环境] 虚拟摄像头=进程内的替身过滤器 (模拟摄像头), 不注册 softcam.dll, 其它程序看不到它</translation>
    </message>
    <message>
        <source>[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -&gt; 修复虚拟摄像头 中加载</source>
        <translation>[结果] 启动时不加载 v4l2loopback (需要管理员密码): 可在 设置 -&gt; 修复虚拟摄像头 中加载</translation>
    </message>
    <message>
        <source>注销</source>
        <translation>注销</translation>
    </message>
    <message>
        <source>注册</source>
        <translation>注册</translation>
    </message>
    <message>
        <source> DLL 路径为空, 跳过本次 regsvr32 调用</source>
        <translation> DLL 路径为空, 跳过本次 regsvr32 调用</translation>
    </message>
    <message>
        <source> DLL 文件不存在: %1</source>
        <translation> DLL 文件不存在: %1</translation>
    </message>
    <message>
        <source> 获取 regsvr32 系统目录失败, n=%1 LastError=%2</source>
        <translation> 获取 regsvr32 系统目录失败, n=%1 LastError=%2</translation>
    </message>
    <message>
        <source> 准备调用 regsvr32, dll=%1</source>
        <translation> 准备调用 regsvr32, dll=%1</translation>
    </message>
    <message>
        <source> 等待 regsvr32 超时 (&gt;10s), 进程未退出, dll=%1</source>
        <translation> 等待 regsvr32 超时 (&gt;10s), 进程未退出, dll=%1</translation>
    </message>
    <message>
        <source> regsvr32 执行失败 exit=%1 (%2), dll=%3</source>
        <translation> regsvr32 执行失败 exit=%1 (%2), dll=%3</translation>
    </message>
    <message>
        <source> regsvr32 退出码 0 (成功), dll=%1</source>
        <translation> regsvr32 退出码 0 (成功), dll=%1</translation>
    </message>
    <message>
        <source>[环境] 当前 EXE 架构=%1</source>
        <translation>[环境] 当前 EXE 架构=%1</translation>
    </message>
    <message>
        <source>[查找] x64 dll=%1</source>
        <translation>[查找] x64 dll=%1</translation>
    </message>
    <message>
        <source>[查找] x32 dll=%1</source>
        <translation>[查找] x32 dll=%1</translation>
    </message>
    <message>
        <source>[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll</source>
        <translation>[查找] 当前可执行目录及已知系统路径下都没找到 x64 softcam.dll</translation>
    </message>
    <message>
        <source>[查找] x64 DLL 路径解析到了但文件不存在: %1</source>
        <translation>[查找] x64 DLL 路径解析到了但文件不存在: %1</translation>
    </message>
    <message>
        <source>[查找] 当前可执行目录及已知系统路径下都没找到 x32 softcam.dll</source>
        <translation>[查找] 当前可执行目录及已知系统路径下都没找到 x32 softcam.dll</translation>
    </message>
    <message>
        <source>[查找] x32 DLL 路径解析到了但文件不存在: %1</source>
        <translation>[查找] x32 DLL 路径解析到了但文件不存在: %1</translation>
    </message>
    <message>
        <source>[结果] 没找到任何可注册的 softcam.dll, 无法继续</source>
        <translation>[结果] 没找到任何可注册的 softcam.dll, 无法继续</translation>
    </message>
    <message>
        <source>[复核] DirectShow 设备枚举中是否可见 Softcam: %1</source>
        <translation>[复核] DirectShow 设备枚举中是否可见 Softcam: %1</translation>
    </message>
    <message>
        <source>[复核] 未提供当前架构 %1 的 DLL, 跳过设备枚举复核</source>
        <translation>[复核] 未提供当前架构 %1 的 DLL, 跳过设备枚举复核</translation>
    </message>
    <message>
        <source>[复核] %1 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)</source>
        <translation>[复核] %1 regsvr32 报告成功, 但设备枚举中没出现 Softcam (常见原因: 安全软件 / HVCI / Smart App Control 拦截 COM 注册)</translation>
    </message>
</context>
<context>
    <name>VirtualCameraOutput</name>
    <message>
        <source>创建 Softcam 虚拟摄像头失败</source>
        <translation>创建 Softcam 虚拟摄像头失败</translation>
    </message>
</context>
</TS>
