-- Bunnymark: N 32x32 sprites bouncing in 800x600, moved and drawn from Lua
-- each frame; prints the mean wall and CPU time of a frame over FRAMES frames
-- after WARMUP. The same scene, random sequence and bounds as the LÖVE twin.
local N = tonumber(os.getenv("BUNNIES") or "10000")
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local WARMUP = tonumber(os.getenv("WARMUP") or "30")
-- SHAPES more 16x16 things over the first bunnies, as SHAPE_KIND: "rect"
-- (video.fill_rect), "circle" (video.fill_circle, radius 8) or "sprite"
-- (the bunny drawn 16x16: the same fill, as textured quads).
local SHAPES = tonumber(os.getenv("SHAPES") or "0")
local SHAPE_KIND = os.getenv("SHAPE_KIND") or "rect"
local cpu_ms = require("cpu_time")
video.init(800, 600, "bunnymark")
local img = tex.load("bunny.png")
local bunnies = {}
local seed = 1
local function rnd() seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 end
for i = 1, N do bunnies[i] = { rnd() * 768, rnd() * 568, rnd() * 4 - 2, rnd() * 4 - 2 } end
local pos = vec2(0, 0)
local frame, t0, c0 = 0, nil, nil
local draw_rect = video.draw_rect
local fill_rect, fill_circle = video.fill_rect, video.fill_circle
local box, tint = rect(0, 0, 0, 0), rgba(1, 0.5, 0.2, 1)
local bench = {}
function bench.update()
	for i = 1, N do
		local b = bunnies[i]
		b[1] = b[1] + b[3]; b[2] = b[2] + b[4]
		if b[1] < 0 or b[1] > 768 then b[3] = -b[3] end
		if b[2] < 0 or b[2] > 568 then b[4] = -b[4] end
	end
	return true
end
function bench.render()
	for i = 1, N do
		local b = bunnies[i]
		pos[1] = b[1]; pos[2] = b[2]
		draw_rect(img, 0, pos)
	end
	for i = 1, SHAPES do
		local b = bunnies[i]
		box[1], box[2], box[3], box[4] = b[1] + 8, b[2] + 8, b[1] + 24, b[2] + 24
		if SHAPE_KIND == "rect" then
			fill_rect(0, box, tint)
		elseif SHAPE_KIND == "circle" then
			pos[1] = b[1] + 16; pos[2] = b[2] + 16
			fill_circle(0, pos, 8, tint)
		else
			draw_rect(img, 0, box, tint)
		end
	end
	frame = frame + 1
	if frame == WARMUP then t0, c0 = time.ms_current(), cpu_ms() end
	if frame == WARMUP + FRAMES then
		local dt = (time.ms_current() - t0) / FRAMES
		print(string.format("prennet bunnymark N=%d mean_frame_ms=%.3f cpu_frame_ms=%.3f",
			N, dt, (cpu_ms() - c0) / FRAMES))
		return false
	end
	return true
end
states.register("bench", bench)
states.push("bench")
