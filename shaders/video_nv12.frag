#version 440

layout(location = 0) in vec2 vTex;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform Ubo {
    mat4 uMvp;
    mat4 uTexMat;
    mat4 uYuv2Rgb;
    vec4 uYuvOffset;
} ubo;

layout(binding = 1) uniform sampler2D uTexY;
layout(binding = 2) uniform sampler2D uTexUV;

void main()
{
    float y = texture(uTexY, vTex).r;
    vec2 uv = texture(uTexUV, vTex).rg;
    vec3 rgb = mat3(ubo.uYuv2Rgb) * (vec3(y, uv) - ubo.uYuvOffset.xyz);
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
