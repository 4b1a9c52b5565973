#version 440

layout(location = 0) in vec2 vTex;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform Ubo {
    mat4 uMvp;
    mat4 uTexMat;
    mat4 uYuv2Rgb;
    vec4 uYuvOffset;
} ubo;

layout(binding = 1) uniform sampler2D uTex;

void main()
{
    fragColor = texture(uTex, vTex);
}
