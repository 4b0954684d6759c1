-- Bunnymark, the LÖVE side: the same scene, random sequence and figures as
-- the prennet twin, drawn with love.graphics.draw per sprite.
local N = tonumber(os.getenv("BUNNIES") or "10000")
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local WARMUP = tonumber(os.getenv("WARMUP") or "30")
local cpu_ms = require("cpu_time")
local img, bunnies, frame, t0, c0
function love.load()
	local data = love.image.newImageData(32, 32)
	data:mapPixel(function(x, y) return x / 32, y / 32, 0.5, 1 end)
	img = love.graphics.newImage(data)
	bunnies = {}
	local seed = 1
	local function rnd() seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 end
	for i = 1, N do bunnies[i] = { x = rnd() * 768, y = rnd() * 568, vx = rnd() * 4 - 2, vy = rnd() * 4 - 2 } end
	frame = 0
end
function love.update()
	for i = 1, N do
		local b = bunnies[i]
		b.x = b.x + b.vx; b.y = b.y + b.vy
		if b.x < 0 or b.x > 768 then b.vx = -b.vx end
		if b.y < 0 or b.y > 568 then b.vy = -b.vy end
	end
end
function love.draw()
	for i = 1, N do local b = bunnies[i]; love.graphics.draw(img, b.x, b.y) end
	frame = frame + 1
	if frame == WARMUP then t0, c0 = love.timer.getTime(), cpu_ms() end
	if frame == WARMUP + FRAMES then
		local dt = (love.timer.getTime() - t0) / FRAMES
		print(string.format("love bunnymark N=%d mean_frame_ms=%.3f cpu_frame_ms=%.3f",
			N, dt * 1000, (cpu_ms() - c0) / FRAMES))
		love.event.quit()
	end
end
