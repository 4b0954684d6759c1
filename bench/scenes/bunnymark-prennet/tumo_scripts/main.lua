-- Bunnymark: N 32x32 sprites bouncing in 800x600, moved and drawn from Lua
-- each frame; prints the mean wall and CPU time of a frame over FRAMES frames
-- after WARMUP. The same scene, random sequence and bounds as the LÖVE twin.
local N = tonumber(os.getenv("BUNNIES") or "10000")
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local WARMUP = tonumber(os.getenv("WARMUP") or "30")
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
