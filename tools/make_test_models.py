#!/usr/bin/python3
"""Writes small stand-in ONNX models under the real model file names.

No real weights exist on the build machines, so the tests run the real loaders and pre- and
post-processing against tiny networks whose outputs are easy to predict from the input picture:
red marks the person, the face parser's classes follow pure colours, the matting model shows its
own frame count, and a red square is the face the detector finds.

Usage: make_test_models.py <output folder>

The models use opset 13 and IR version 7, which both ONNX Runtime and OpenCV 4.6's DNN read.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7

F = TensorProto.FLOAT
I64 = TensorProto.INT64


class Graph:
    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    def const(self, value, dtype=np.float32):
        n = self.name("c")
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), n))
        return n

    def op(self, op_type, inputs, out=None, **attrs):
        out = out or self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def slice(self, x, axis, start, end, out=None):
        return self.op("Slice", [x, self.const([start], np.int64), self.const([end], np.int64),
                                 self.const([axis], np.int64)], out)

    def scale(self, x, mul, add=0.0, out=None):
        y = self.op("Mul", [x, self.const(np.float32(mul))])
        return self.op("Add", [y, self.const(np.float32(add))], out)

    def save(self, path, inputs, outputs, opset=OPSET):
        graph = helper.make_graph(self.nodes, os.path.basename(path), inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                                  producer_name="marovel-test-models")
        model.ir_version = IR_VERSION
        if opset <= onnx.defs.onnx_opset_version():
            onnx.checker.check_model(model)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        onnx.save(model, path)


def vi(name, shape, dtype=F):
    return helper.make_tensor_value_info(name, dtype, shape)


# --- person segmentation classifiers -------------------------------------------------------------

def selfie(path, nchw_input=False, zeros=False):
    """Selfie: input v/255 RGB, output = red channel, channel-last [1,256,256,1] (or all zero)."""
    g = Graph()
    if zeros:
        g.scale(g.slice("input_1", 3, 0, 1), 0.0, 0.0, "output")
        g.save(path, [vi("input_1", [1, 256, 256, 3])], [vi("output", [1, 256, 256, 1])])
    elif nchw_input:
        red = g.slice("input_1", 1, 0, 1)
        g.op("Transpose", [red], "output", perm=[0, 2, 3, 1])
        g.save(path, [vi("input_1", [1, 3, 256, 256])], [vi("output", [1, 256, 256, 1])])
    else:
        g.slice("input_1", 3, 0, 1, "output")
        g.save(path, [vi("input_1", [1, 256, 256, 3])], [vi("output", [1, 256, 256, 1])])


def pphumanseg(path, kind="normal"):
    """PP-HumanSeg: input v/127.5-1 planar RGB; channel 1 (person) = red in 0..1, channel 0 = 1 - red."""
    g = Graph()
    red = g.slice("x", 1, 0, 1)
    person = g.scale(red, 0.5, 0.5)
    if kind == "zeros":
        person = g.scale(person, 0.0)
    elif kind == "ones":
        person = g.scale(person, 0.0, 1.0)
    elif kind == "nan":
        # Black pixels give 0/0 = NaN, the rest their person value.
        person = g.op("Add", [person, g.op("Div", [g.const(np.float32(0.0)), person])])
    background = g.scale(person, -1.0, 1.0)
    shape = [1, 2, 192, 192]
    if kind == "onechannel":
        g.op("Identity", [person], "save_infer_model/scale_0.tmp_1")
        shape = [1, 1, 192, 192]
    elif kind == "3d":
        g.op("Reshape", [person, g.const([1, 192, 192], np.int64)], "save_infer_model/scale_0.tmp_1")
        shape = [1, 192, 192]
    elif kind == "2d":
        g.op("Reshape", [person, g.const([192, 192], np.int64)], "save_infer_model/scale_0.tmp_1")
        shape = [192, 192]
    else:
        g.op("Concat", [background, person], "save_infer_model/scale_0.tmp_1", axis=1)
    # "dnnonly": an opset ONNX Runtime refuses, so the load takes the OpenCV DNN road.
    g.save(path, [vi("x", [1, 3, 192, 192])], [vi("save_infer_model/scale_0.tmp_1", shape)],
           opset=99 if kind == "dnnonly" else OPSET)


# --- recurrent matting ---------------------------------------------------------------------------

def rvm(path, kind="normal"):
    """Matting stand-in.

    pha = red; r1o = r1i + 1, so fgr's red byte counts the frames since the last state reset;
    fgr's green is the downsample ratio; fgr's blue is the source blue. r2o..r4o pass through.
    kind: "normal", "noratio" (no downsample_ratio input), "fgr4" (4-channel fgr; pha carries
    the frame count as count/255), "pha3d" (pha [1,h,w]), "zero" (all-zero matte),
    "bluethrows" (a frame whose blue reaches 255 makes the run fail), "badnames".
    """
    g = Graph()
    red = g.slice("src", 1, 0, 1)
    blue = g.slice("src", 1, 2, 3)
    zeros = g.scale(red, 0.0)
    count = g.op("Add", [g.op("Add", [g.op("Mul", ["r1i", g.const(np.float32(1.0 / 255.0))]),
                                      g.const(np.float32(1.0 / 255.0))]), zeros])
    ratio_src = g.const(np.float32(0.5)) if kind == "noratio" else "downsample_ratio"
    green = g.op("Add", [zeros, ratio_src])
    pha = red
    if kind == "zero":
        pha = zeros
    elif kind == "fgr4":
        pha = count
    elif kind == "bluethrows":
        # Reshape to [1,1,-1,k] with k = 1 + 6 * max(blue): k = 7 does not divide 640 x 480.
        k = g.op("Cast", [g.scale(g.op("ReduceMax", [blue], keepdims=0), 6.0, 1.0)], to=I64)
        k = g.op("Reshape", [k, g.const([1], np.int64)])
        shape = g.op("Concat", [g.const([1, 1, -1], np.int64), k], axis=0)
        folded = g.op("Reshape", [red, shape])
        pha = g.op("Reshape", [folded, g.op("Shape", [red])])
    fgr_parts = [count, green, blue] + ([zeros] if kind == "fgr4" else [])
    g.op("Concat", fgr_parts, "fgr", axis=1)
    if kind == "pha3d":
        g.op("Squeeze", [pha, g.const([1], np.int64)], "pha")
    else:
        g.op("Identity", [pha], "pha")
    g.op("Add", ["r1i", g.const(np.float32(1.0))], "r1o")
    for i in (2, 3, 4):
        g.op("Identity", [f"r{i}i"], f"r{i}o")
    dyn = ["b", "c", "h", "w"]
    inputs = [vi("src", [1, 3, "src_h", "src_w"])]
    inputs += [vi(f"r{i}i", [f"r{i}_{d}" for d in dyn]) for i in range(1, 5)]
    if kind != "noratio":
        inputs.append(vi("downsample_ratio", [1]))
    outputs = [vi("fgr", [1, 4 if kind == "fgr4" else 3, "h", "w"]),
               vi("pha", [1, "h", "w"] if kind == "pha3d" else [1, 1, "h", "w"])]
    outputs += [vi(f"r{i}o", [f"r{i}o_{d}" for d in dyn]) for i in range(1, 5)]
    if kind == "badnames":
        for n in g.nodes:
            n.output[:] = ["alpha" if o == "pha" else o for o in n.output]
        outputs[1] = vi("alpha", [1, 1, "h", "w"])
    g.save(path, inputs, outputs)


# --- face parsing --------------------------------------------------------------------------------

def parser_weights(classes=19):
    w = np.zeros((classes, 3, 1, 1), np.float32)
    b = np.full((classes,), -10.0, np.float32)
    b[0] = 0.0  # background wins on everything that is not a pure colour
    # Normalised input: pure colours give about +2.2..2.6 in their own channel and -1.8..-2.1
    # in the others, so "own - others - 4" is positive only for that pure colour.
    for cls, ch in ((1, 0), (12, 1), (4, 2), (5, 2)):
        w[cls, :, 0, 0] = -1.0
        w[cls, ch, 0, 0] = 1.0
        b[cls] = -4.0
    return w, b


def face_parser(path, kind="normal"):
    """1x1 convolution: pure red -> class 1, pure green -> 12, pure blue -> 4 (5 ties with 4)."""
    g = Graph()
    classes = 65 if kind == "c65" else 19
    w, b = parser_weights(classes)
    x = "input"
    if kind in ("nhwc", "c65"):
        x = g.op("Transpose", ["input"], perm=[0, 3, 1, 2])
    scores = g.op("Conv", [x, g.const(w), g.const(b)])
    out_shape = [1, classes, "h", "w"] if kind == "dynamic" else [1, classes, 512, 512]
    if kind in ("nhwc", "c65"):
        g.op("Transpose", [scores], "output", perm=[0, 2, 3, 1])
        out_shape = [1, 512, 512, classes]
    elif kind == "3d":
        g.op("Reshape", [scores, g.const([classes, 512, 512], np.int64)], "output")
        out_shape = [classes, 512, 512]
    else:
        g.op("Identity", [scores], "output")
    if kind in ("nhwc", "c65"):
        in_shape = [1, 512, 512, 3]
    elif kind == "dynamic":
        in_shape = [1, 3, "h", "w"]
    else:
        in_shape = [1, 3, 512, 512]
    g.save(path, [vi("input", in_shape)], [vi("output", out_shape)])


# --- face landmarks ------------------------------------------------------------------------------

def landmark_layout(points, fractions):
    """Points on a grid inside the crop; the eye rings sit on two clusters left and right."""
    pts = np.zeros((points, 3), np.float32)
    for i in range(points):
        u = 24.0 + (i % 24) * 6.0
        v = 24.0 + (i // 24) * 7.0
        pts[i] = (u, v, 0.01 * i)
    for idx in (33, 133, 145, 159):
        pts[idx, :2] = (64.0, 80.0)
    for idx in (263, 362, 374, 386):
        pts[idx, :2] = (128.0, 80.0)
    if fractions:
        pts[:, :2] /= 192.0
    return pts.reshape(1, 1, 1, points * 3)


def face_landmark(path, kind="normal"):
    """Emits a fixed point layout (the network only routes it through the input)."""
    g = Graph()
    layouts = {"normal": (468, False), "nchw": (468, False), "fractions": (468, True),
               "p478": (478, False), "v5": (None, False), "swapped": (468, False),
               "dnnonly": (468, False), "dnnfail": (468, False), "dnnretry": (468, False)}
    points, fractions = layouts[kind]
    layout = np.arange(5, dtype=np.float32).reshape(1, 5) if points is None \
        else landmark_layout(points, fractions)
    inp = "input_1"
    # One input value times a zero weight plus the layout as bias: the layout comes out exactly,
    # and OpenCV's importer handles every operator on both input layouts.
    x = inp
    if kind == "dnnfail":
        # 192*192*3 values cannot be split into rows of 7: every forward pass fails.
        x = g.op("Reshape", [x, g.const([1, -1, 7], np.int64)])
        first = g.op("Slice", [x, g.const([0, 0, 0], np.int64), g.const([1, 1, 1], np.int64),
                               g.const([0, 1, 2], np.int64)])
    else:
        if kind == "dnnretry":
            # Only a channel-last picture has 110592 values left after keeping three columns.
            x = g.slice(x, 3, 0, 3)
            x = g.op("Reshape", [x, g.const([1, 192 * 192 * 3], np.int64)])
            x = g.op("Reshape", [x, g.const([1, 192, 192, 3], np.int64)])
        first = g.op("Slice", [x, g.const([0, 0, 0, 0], np.int64), g.const([1, 1, 1, 1], np.int64),
                               g.const([0, 1, 2, 3], np.int64)])
    first = g.op("Flatten", [first], axis=1)  # [1, 1]
    flat = layout.reshape(1, -1)
    values = g.op("Gemm", [first, g.const(np.zeros((flat.shape[1], 1), np.float32)), g.const(flat[0])],
                  transB=1)
    g.op("Reshape", [values, g.const(list(layout.shape), np.int64)], "conv2d_21")
    flag = g.op("Gemm", [first, g.const(np.zeros((1, 1), np.float32)), g.const(np.ones(1, np.float32))],
                transB=1)
    g.op("Reshape", [flag, g.const([1, 1, 1, 1], np.int64)], "conv2d_31")
    in_shape = [1, 3, 192, 192] if kind == "nchw" else [1, 192, 192, 3]
    if kind in ("dnnfail", "dnnretry"):
        in_shape = ["n", "h", "w", "c"]  # unknown until a picture arrives: the import succeeds
    lm = vi("conv2d_21", list(layout.shape))
    flag = vi("conv2d_31", [1, 1, 1, 1])
    outputs = [flag, lm] if kind == "swapped" else [lm, flag]
    # An opset newer than ONNX Runtime knows makes it refuse the model, while OpenCV's importer
    # reads it: the plain-network road.
    opset = 99 if kind in ("dnnonly", "dnnfail", "dnnretry") else OPSET
    g.save(path, [vi(inp, in_shape)], outputs, opset=opset)


# --- face detection ------------------------------------------------------------------------------

def yunet(path):
    """2023mar output layout. Only stride 32 scores: the fraction of pure red in the cell.
    Every cell's box is the cell itself, so an aligned red square is found exactly."""
    g = Graph()
    b = g.slice("input", 1, 0, 1)
    gr = g.slice("input", 1, 1, 2)
    r = g.slice("input", 1, 2, 3)
    redness = g.op("Relu", [g.op("Sub", [g.op("Sub", [r, gr]), b])])
    redness = g.scale(redness, 1.0 / 255.0)
    outputs = []
    for stride in (8, 16, 32):
        pooled = g.op("AveragePool", [redness], kernel_shape=[stride, stride], strides=[stride, stride])
        if stride != 32:
            pooled = g.scale(pooled, 0.0)
        cls = g.op("Reshape", [pooled, g.const([1, -1, 1], np.int64)], f"cls_{stride}")
        g.op("Identity", [cls], f"obj_{stride}")
        zero = g.scale(cls, 0.0)
        parts = [g.scale(zero, 1.0, v) for v in (0.5, 0.5, 0.0, 0.0)]
        g.op("Concat", parts, f"bbox_{stride}", axis=2)
        kps = (0.3, 0.35, 0.7, 0.35, 0.5, 0.55, 0.35, 0.75, 0.65, 0.75)
        g.op("Concat", [g.scale(zero, 1.0, v) for v in kps], f"kps_{stride}", axis=2)
    for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
        for stride in (8, 16, 32):
            outputs.append(vi(f"{kind}_{stride}", [1, None, width]))
    g.save(path, [vi("input", [1, 3, "h", "w"])], outputs)


def plain_detector(path, boxes):
    """A detector OpenCV's FaceDetectorYN cannot run and that has no 2023mar outputs: two
    candidates with fixed logits (-5, 3) and the given 16-value boxes."""
    g = Graph()
    first = g.op("Slice", ["input", g.const([0, 0, 0, 0], np.int64), g.const([1, 1, 1, 1], np.int64),
                           g.const([0, 1, 2, 3], np.int64)])
    first = g.op("Flatten", [first], axis=1)
    logits = np.array([-5.0, 3.0], np.float32)
    flat = np.asarray(boxes, np.float32).reshape(-1)
    s = g.op("Gemm", [first, g.const(np.zeros((2, 1), np.float32)), g.const(logits)], transB=1)
    g.op("Reshape", [s, g.const([1, 2, 1], np.int64)], "classificators")
    b = g.op("Gemm", [first, g.const(np.zeros((flat.size, 1), np.float32)), g.const(flat)], transB=1)
    g.op("Reshape", [b, g.const([1, 2, 16], np.int64)], "regressors")
    g.save(path, [vi("input", [1, 3, 128, 128])],
           [vi("regressors", [1, 2, 16]), vi("classificators", [1, 2, 1])])


# --- broken model files ---------------------------------------------------------------------------

# Where each model keeps its picture sides: (input 0 axes, {output name: axes}).
SIDES = {
    "selfie_segmentation.onnx": ((1, 2), {"output": (1, 2)}),
    "rvm_mobilenetv3_fp32.onnx": ((2, 3), {"fgr": (2, 3), "pha": (2, 3)}),
    "face_parsing_bisenet_512.onnx": ((2, 3), {"output": (2, 3)}),
    "face_landmark.onnx": ((1, 2), {}),
}


def with_sides(path, side):
    """Declares every picture side of the model at `path` as `side` (0 or far too large)."""
    model = onnx.load(path)
    name = os.path.basename(path)
    in_axes, out_axes = SIDES[name]

    def set_dims(value_info, axes):
        dims = value_info.type.tensor_type.shape.dim
        for a in axes:
            dims[a].Clear()
            dims[a].dim_value = side

    set_dims(model.graph.input[0], in_axes)
    for out in model.graph.output:
        if out.name in out_axes:
            set_dims(out, out_axes[out.name])
    onnx.save(model, path)


def flip_bytes(path):
    """Inverts sixteen bytes of the graph, starting at the first node's operator name: the file
    no longer says what the graph does (the weights alone would still make a valid model)."""
    op = onnx.load(path).graph.node[0].op_type.encode()
    data = bytearray(open(path, "rb").read())
    start = data.find(b"\x22" + bytes([len(op)]) + op) + 2  # field 4 (op_type), length-delimited
    assert start >= 2, path
    for i in range(start, min(start + 16, len(data))):
        data[i] ^= 0xFF
    open(path, "wb").write(bytes(data))


def truncate(path):
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) * 3 // 5])


def broken_models(out):
    """Each model file damaged, one folder per file and kind: broken_<kind>_<file stem>."""
    writers = {
        "selfie_segmentation.onnx": selfie,
        "rvm_mobilenetv3_fp32.onnx": rvm,
        "face_parsing_bisenet_512.onnx": face_parser,
        "face_landmark.onnx": face_landmark,
        "face_detection_yunet_2023mar.onnx": yunet,
    }
    damage = {
        "flipped": flip_bytes,
        "truncated": truncate,
        "huge": lambda p: with_sides(p, 60000),
        "zerodim": lambda p: with_sides(p, 0),
    }
    for name, write in writers.items():
        for kind, spoil in damage.items():
            if kind in ("huge", "zerodim") and name not in SIDES:
                continue  # OpenCV sizes the detector from the picture, whatever the file says
            path = os.path.join(out, "broken_%s_%s" % (kind, os.path.splitext(name)[0]), name)
            write(path)
            spoil(path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    j = os.path.join

    # The model folder as the application expects it.
    selfie(j(out, "models_init", "selfie_segmentation.onnx"))
    pphumanseg(j(out, "models_init", "human_segmentation_pphumanseg_2023mar.onnx"))
    rvm(j(out, "models_init", "rvm_mobilenetv3_fp32.onnx"))
    face_parser(j(out, "models_init", "face_parsing_bisenet_512.onnx"))
    face_landmark(j(out, "models_init", "face_landmark.onnx"))
    yunet(j(out, "models_init", "face_detection_yunet_2023mar.onnx"))

    # Variants, each under the real file name in a folder of its own.
    v = j(out, "variants")
    for kind in ("zeros", "ones", "nan", "onechannel", "3d", "2d", "dnnonly"):
        pphumanseg(j(v, "seg_" + kind, "human_segmentation_pphumanseg_2023mar.onnx"), kind)
    selfie(j(v, "selfie_nchw_in", "selfie_segmentation.onnx"), nchw_input=True)
    selfie(j(v, "selfie_zeros", "selfie_segmentation.onnx"), zeros=True)
    # A folder whose name holds the letters of the matting model must not change the variant.
    pphumanseg(j(v, "rvm_models", "human_segmentation_pphumanseg_2023mar.onnx"))
    selfie(j(v, "RVM", "selfie_segmentation.onnx"))
    for kind in ("noratio", "fgr4", "pha3d", "zero", "bluethrows", "badnames"):
        rvm(j(v, "rvm_" + kind, "rvm_mobilenetv3_fp32.onnx"), kind)
    for kind in ("nhwc", "dynamic", "c65", "3d"):
        face_parser(j(v, "parser_" + kind, "face_parsing_bisenet_512.onnx"), kind)
    unused = [0.0] * 12
    plain_detector(j(v, "detector_normalised", "face_detection_yunet_2023mar.onnx"),
                   [[0.9, 0.9, 0.1, 0.1] + unused, [0.25, 0.5, 0.75, 0.75] + unused])
    plain_detector(j(v, "detector_centre", "face_detection_yunet_2023mar.onnx"),
                   [[10.0, 10.0, 5.0, 5.0] + unused, [64.0, 64.0, 32.0, 32.0] + unused])
    for kind in ("nchw", "fractions", "p478", "v5", "swapped", "dnnonly", "dnnfail", "dnnretry"):
        face_landmark(j(v, "landmark_" + kind, "face_landmark.onnx"), kind)

    broken_models(j(out, "broken"))


if __name__ == "__main__":
    main()
